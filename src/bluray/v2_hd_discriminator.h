#pragma once
// The Blu-ray/AVCHD discriminator: loads a structure, builds its title model and sorts the
// titles for the player's title tree. On AVCHD every title is a main feature; on Blu-ray slide
// shows and trash are set apart, bonuses told from main features by length and bit rate, and
// related titles grouped as children (merged duplicates, titles that contain others, angles,
// versions, parts) with a default among them.
//
// A disc that lost some playlists, clips or play items is classified from what loaded; the
// lost files are listed in MissingFiles and ErrorCode stays 0. Only a disc without a structure
// or without a usable title fails. No exception leaves creation or Distribute: a fault ends
// in the verdict [v2dtrError] and a log entry.
// Threads: the user-interface thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "bluray/dscr_hd_list.h"
#include "bluray/v2_base_discriminator.h"
#include "foundation/rtl/owned_or_borrowed.h"
#include "foundation/rtl/string_list.h"

namespace zel {

class THdVsController;

class TV2HdDiscriminator : public TV2BaseDiscriminator {
  ZEL_PERSISTENT(TV2HdDiscriminator, TV2BaseDiscriminator)
  static void Publish(TPublisher<TV2HdDiscriminator>&) {}

  // Plain: no lists, no title model (the destination of an assignment).
  TV2HdDiscriminator();
  // Loads the structure at srcPath and wraps its titles; ErrorCode tells how the load went.
  TV2HdDiscriminator(const std::string& srcPath, TDscrProgressTarget target, bool iIsRipperMode,
                     bool iIsCheckSubtitles);
  // Classifies an existing title model without owning it; a null model fails the assertion
  // "Wrong discriminator".
  TV2HdDiscriminator(THdVsController* iPrj, bool iIsRipperMode, bool iIsCheckSubtitles);
  ~TV2HdDiscriminator() override;

  TDscrHdList* Bonuses() const { return FBonuses.get(); }
  TDscrHdList* MainFeatures() const { return FMainFeatures.get(); }
  TDscrHdList* SlideShows() const { return FSlideShows.get(); }
  TDscrHdList* Trash() const { return FTrash.get(); }
  TDscrHdList* UnKnown() const { return FUnKnown.get(); }
  THdVsController* Controller() const { return FController.get(); }
  bool OwnsProject() const override { return FController.IsOwner(); }
  bool IsAvchd() const { return FIsAvchd; }
  // Files the load could not read (playlists, clip information, streams), full paths.
  const TStringList& MissingFiles() const { return FMissingFiles; }
  // A plain English text for ErrorCode ("" when 0).
  std::string ErrorText() const;

  EHDCheckState GetEnabled() const override;
  std::string GetSrcModelPath() const override;
  double TotalEnabledDuration() const override;
  void SetEnabled(EHDCheckState value) override;
  void PostProgressMessage(int32_t state, int32_t step, int32_t total, const std::string& text,
                           uint8_t type) override;
  bool Distribute(bool iRemoveExternalStreams, bool iRemoveBonusStreams,
                  bool iDeactivatePartsHolderWrapper) override;
  void RemoveExternalAndSecondaryStreams();

  // Percent of X's time on clips Y does not use (100 unless X is shorter than Y and shares a
  // clip with it); shorter = how much shorter X is, in percent.
  static int ExtraPercent(const TDscrHdPlaylistWrapper& X, const TDscrHdPlaylistWrapper& Y, int& shorter);
  // Marks the play items of each title whose clip the other does not use; true when they share
  // a clip and differ, with the divergent parts of B (pb) and A (pa) in percent.
  static bool MarkDivergence(const TDscrHdPlaylistWrapper& A, const TDscrHdPlaylistWrapper& B, int& pb,
                             int& pa);

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  void CreateListsAndCollect();
  void Report(uint8_t type, int32_t state, int32_t step, int32_t total);
  bool DistributeChecked(bool iRemoveExternalStreams, bool iRemoveBonusStreams,
                         bool iDeactivatePartsHolderWrapper);
  void DistributeAvchd();
  bool DistributeBluray();
  void FirstPass();
  void CheckContinuousPlay(TDscrHdList& list);
  void MoveContainedTitles(TDscrHdList& list, TDscrHdList& dest);
  void ClassifyMainFeatures();
  void ClassifyBonuses();
  void FindMergeableTitles(TDscrHdList& list);
  void MergeIdenticalTitles(TDscrHdList& list);
  void FindMatroskaTitles(TDscrHdList& list);
  void FindAngles(TDscrHdList& list, bool setDiscVerdict);
  // Titles that diverge from a longer one in a few play items become its versions; then each
  // title with versions keeps the best of them as its default, and all are marked.
  void FindVersions(TDscrHdList& list);
  void ChooseDefaultVersion(TDscrHdPlaylistWrapper& title);
  void ChooseMainTitle(TDscrHdList& list);
  void MakeChildHolders(TDscrHdList& list);
  void SplitIntoParts(TDscrHdList& list, bool deactivate);
  void EmptyTrash(bool keepParts);
  void NameDisc();
  void CommonEnd(bool iRemoveExternalStreams, bool iRemoveBonusStreams, bool iDeactivatePartsHolderWrapper);

  std::unique_ptr<TDscrHdList> FBonuses, FMainFeatures, FSlideShows, FTrash, FUnKnown;
  // Owned when the discriminator loaded the structure itself or copied another one; borrowed
  // from the caller that made it over its own controller.
  TOwnedOrBorrowed<THdVsController> FController;
  bool FIsAvchd = false;
  TStringList FMissingFiles;
  std::string FSourcePath;  // the path given at creation, for the disc name
};

}  // namespace zel
