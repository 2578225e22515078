#pragma once
// What every disc discriminator shares. A discriminator loads one disc structure, wraps each
// title of its title model in a candidate (dscr_base_playlist_wrapper.h) and sorts the
// candidates into lists: main features, bonuses, slide shows, trash. The Blu-ray/AVCHD one is
// TV2HdDiscriminator; the DVD one derives from the same base.
//
// Progress goes out as structure progress messages (WM_STRUCTURE_PROGRESS with an owned
// rStructureProgressMessage) through the poster given at creation, the pump running after
// each; without a poster nothing is posted. A discriminator raises no exception out of its
// creation or its classification: failures end in ErrorCode and ResultType.
// Threads: the user-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bluray/display_texts.h"
#include "bluray/hd_project_persistent.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TMessagePoster;

// How a candidate list is walked by its enumerator.
enum EParseMode : uint8_t { dscrpmAll, dscrpmDefault };
ZEL_PUBLISHED_ENUM(EParseMode, dscrpmAll, dscrpmDefault)

// The type of a discriminator's progress message: the stage it reports.
enum EDscrProgressStage : uint8_t {
  dpsLoad = 1,         // the structure is read
  dpsBuild = 2,        // the title model is built
  dpsCheck = 9,        // the source is checked
  dpsDistribute = 20,  // the titles are classified
};

class TV2BaseDiscriminator;
// Sender, state, step, total, text.
using TDiscProgressNotifyEvent = std::function<void(TV2BaseDiscriminator& Sender, int32_t state, int32_t step,
                                                    int32_t total, const std::string& textMessage)>;

// Where the progress messages go (in place of a window handle).
struct TDscrProgressTarget {
  std::shared_ptr<TMessagePoster> Poster;  // may be null: silent
  std::function<void()> Pump;              // runs after each message, may be empty
};

class TV2BaseDiscriminator : public TPersistent {
  ZEL_PERSISTENT(TV2BaseDiscriminator, TPersistent)
  static void Publish(TPublisher<TV2BaseDiscriminator>&) {}

  TV2BaseDiscriminator() = default;
  ~TV2BaseDiscriminator() override = default;

  // The load result of the structure, 0 when it loaded.
  uint16_t ErrorCode() const { return FErrorCode; }
  bool isProtected() const { return FisProtected; }
  bool IsCheckSubtitles() const { return FIsCheckSubtitles; }
  bool IsRipperMode() const { return FIsRipperMode; }
  // Whether the discriminator frees the structure it classifies; the base holds none.
  virtual bool OwnsProject() const { return false; }
  const std::string& name() const { return FName; }
  void Setname(const std::string& value) { FName = value; }
  EV2DiscriminatorTypeResultSet ResultType() const { return FResultType; }
  void SetResultType(EV2DiscriminatorTypeResultSet value) { FResultType = value; }
  const TDscrProgressTarget& ProgressTarget() const { return FProgressTarget; }
  void SetOnProgress(TDiscProgressNotifyEvent handler) { FOnProgress = std::move(handler); }

  virtual EHDCheckState GetEnabled() const = 0;
  virtual std::string GetSrcModelPath() const = 0;
  // Seconds of the titles that are not disabled.
  virtual double TotalEnabledDuration() const = 0;
  virtual void SetEnabled(EHDCheckState value) = 0;
  virtual void PostProgressMessage(int32_t state, int32_t step, int32_t total, const std::string& text,
                                   uint8_t type) = 0;
  // Sorts the candidates; false when no main feature was found.
  virtual bool Distribute(bool iRemoveExternalStreams, bool iRemoveBonusStreams,
                          bool iDeactivatePartsHolderWrapper) = 0;

  // PostProgressMessage, then the OnProgress event with eventText when notify is set.
  void DoProgress(int32_t state, int32_t step, int32_t total, const std::string& text,
                  const std::string& eventText, uint8_t type, bool notify);

 protected:
  // Copies the base fields to another discriminator.
  void AssignTo(TPersistent& dest) const override;
  // What PostProgressMessage does for every kind: one structure progress message to the
  // target, then the pump.
  void PostStructureProgress(int32_t state, int32_t step, int32_t total, const std::string& text,
                             uint8_t type) const;

  TDiscProgressNotifyEvent FOnProgress;
  uint16_t FErrorCode = 0;
  TDscrProgressTarget FProgressTarget;
  bool FIsCheckSubtitles = false;
  bool FisProtected = false;
  bool FIsRipperMode = false;
  std::string FName;
  EV2DiscriminatorTypeResultSet FResultType;
  std::string FSrcModelPath;
};

}  // namespace zel
