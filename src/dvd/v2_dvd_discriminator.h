#pragma once
// The DVD discriminator: loads the DVD title model of a VIDEO_TS folder (or any path in it) or
// of a disc image and sorts its titles for the player's title tree. Too short titles, titles
// whose cells last far longer than their chain declares and cells that the VOB data does not
// back are thrown away; angle blocks and angle chains become groups of angles, versions and
// parts of one film are grouped, a play-all chain gives way to its episodes, and a wide
// picture wins over 4:3 among several main features. What is left is in MainFeatures and
// Bonuses, with the disc's name and a verdict in ResultType.
//
// A title set whose information file or VOB files do not read is dropped and listed in
// LostTitleSets; the rest of the disc is classified. A read error while the cells are checked
// ends the classification with the verdict [v2dtrDiscError]. No exception leaves creation or
// Distribute: a fault ends in ErrorCode or the verdict [v2dtrError] and a log entry.
// Threads: the user-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluray/v2_base_discriminator.h"
#include "dvd/dscr_dvd_list.h"

namespace zel {

class TDvdVsController;

// A title set that the discriminator could not use.
struct TDvdLostTitleSet {
  int32_t TitleSet = 0;  // the number of VTS_nn_0.IFO; 0 when the name gives none
  std::string Name;      // the information file's path (its bare name on an image)
  std::string Reason;    // plain English
};

class TV2DvdDiscriminator : public TV2BaseDiscriminator {
  ZEL_PERSISTENT(TV2DvdDiscriminator, TV2BaseDiscriminator)
  static void Publish(TPublisher<TV2DvdDiscriminator>&) {}

  // The load failed: no title set read (or the path is no DVD structure).
  static constexpr uint16_t ERROR_NO_TITLE_SET = 100;

  // Empty, with its five lists: the destination of an assignment.
  TV2DvdDiscriminator();
  // Loads the title model at srcPath and wraps its titles; ErrorCode is 0 when it loaded.
  // Progress goes to target as the Blu-ray discriminator's does.
  TV2DvdDiscriminator(const std::string& srcPath, TDscrProgressTarget target, bool iIsRipperMode,
                      bool iIsCheckSubtitles);
  ~TV2DvdDiscriminator() override;

  // The result lists, read by the player's title tree after Distribute.
  TDscrDvdList* MainFeatures() const { return FMainFeatures.get(); }
  TDscrDvdList* Bonuses() const { return FBonuses.get(); }
  // The working lists; empty after Distribute.
  TDscrDvdList* UnKnown() const { return FUnKnown.get(); }
  TDscrDvdList* Trash() const { return FTrash.get(); }
  TDscrDvdList* SplittedFeatures() const { return FSplittedFeatures.get(); }
  TDvdVsController* Controller() const { return FController.get(); }
  bool OwnsProject() const override { return true; }  // the controller is always its own
  bool ReadErrorDetected() const { return FReadErrorDetected; }
  // Title sets dropped by the load or by the cell check, in the order met.
  const std::vector<TDvdLostTitleSet>& LostTitleSets() const { return FLostTitleSets; }
  // A plain English text for ErrorCode ("" when 0).
  std::string ErrorText() const;

  EHDCheckState GetEnabled() const override;
  std::string GetSrcModelPath() const override;
  double TotalEnabledDuration() const override;
  void SetEnabled(EHDCheckState value) override;
  void PostProgressMessage(int32_t state, int32_t step, int32_t total, const std::string& text,
                           uint8_t type) override;
  // Classifies the titles (the three flags are not used by DVD); false after a disc read
  // error or a fault, when every list is empty.
  bool Distribute(bool iRemoveExternalStreams, bool iRemoveBonusStreams,
                  bool iDeactivatePartsHolderWrapper) override;

  // The disc's name from the model's source path: an image's file name without extension;
  // for a folder the one holding VIDEO_TS (or holding DVD/VIDEO_TS), the IFO's own folder
  // without VIDEO_TS, and for a VIDEO_TS at the root the name of the folder the file system is
  // mounted on. "DVD" when nothing is left.
  static std::string DiscName(const std::string& sourcePath, bool isIso);

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  void CreateLists();
  // Loads the title model and wraps its titles; sets ErrorCode.
  void Load(const std::string& srcPath);
  void Report(uint8_t type, int32_t state, int32_t step, int32_t total, const std::string& eventText,
              bool notify);
  bool DistributeChecked();
  void TrashShortTitles();
  void SetAsideSplittedTitles();
  void FindParts();
  void CheckCells();
  void FindAngleBlocks();
  void FindAnglePgcs();
  void FindVersions();
  bool AcceptParts(TDscrDvdList& list);
  void SplitMainFeaturesAndBonuses();
  void KeepWidestMainFeatures();
  void ReleaseAll(TDscrDvdList& list);
  void LoseTitleSet(const std::string& name, const std::string& reason);

  std::unique_ptr<TDvdVsController> FController;  // owned; kept after a failed load too
  std::unique_ptr<TDscrDvdList> FTrash, FUnKnown, FBonuses, FMainFeatures, FSplittedFeatures;
  std::vector<TDvdLostTitleSet> FLostTitleSets;
  bool FReadErrorDetected = false;
  bool FShortTitlesOnly = false;  // every title was under the shortest length kept, so none was dropped
};

}  // namespace zel
