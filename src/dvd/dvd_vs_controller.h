#pragma once
// The DVD title model's controller: given the VIDEO_TS.IFO of a folder (or any path in it) or
// a disc image, it reads the video manager and every title set's information file and makes
// one title per program chain of each title set's chain table. Titles are owned by its
// Playlists; an image's file tree is owned by the controller.
//
// A video manager that does not read, or that has no title table, does not stop the load:
// the title sets VTS_01 to VTS_99 present are tried instead. Title sets that do not read are
// left out and listed in SkippedTitleSets. User-interface thread, or the one thread that made
// it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluray/hd_project_persistent.h"
#include "dvd/vsc_dvd_vtst.h"

namespace zel {

class TIfo;
class TImageTree;

class TDvdVsController : public THDProjectPersistent {
  ZEL_PERSISTENT(TDvdVsController, THDProjectPersistent)
  static void Publish(TPublisher<TDvdVsController>& p) {
    using C = TDvdVsController;
    p.Prop("IsIso", &C::IsIso).Prop("Playlists", &C::Playlists).Prop("SourcePath", &C::SourcePath);
  }
  static constexpr uint16_t ERROR_NO_TITLE_SET = 100;

  TDvdVsController();
  // Loads iSourcePath; ErrorStatus is ERROR_NO_TITLE_SET when no title set was read. A disc
  // image without VIDEO_TS.IFO raises EAssertionFailed "Missing DVD root folder".
  explicit TDvdVsController(const std::string& iSourcePath);
  ~TDvdVsController() override;

  bool IsIso = false;
  TVscDvdVtstsCollection Playlists{this};
  std::string SourcePath;
  uint16_t ErrorStatus = 0;
  // Title-set information files that were listed but did not read or are missing, each as
  // its path (its name in an image), with ": " and the reason where one is known.
  std::vector<std::string> SkippedTitleSets;

  TImageTree* ImageTree() const { return FImageTree.get(); }
  // The number of title sets read (0 when none).
  int LoadFromFile(const std::string& iSourcePath);

  void Assign(const TPersistent& source) override;
  std::string ToString() const override { return "DVD main node"; }

 private:
  // Appends the titles of one title set's information file; false (nothing added, the reason
  // in why) when its chains do not fit the file.
  bool AddTitleSet(TIfo& ifo, const std::string& name, std::string* why);
  std::unique_ptr<TImageTree> FImageTree;
};

// "VTS_%.2d_0.IFO"
std::string DvdTitleSetIfoName(int titleSet);
// The backup copy of an information file: "VTS_01_0.IFO" gives "VTS_01_0.BUP" (a lower-case
// extension stays lower-case).
std::string DvdBackupName(const std::string& ifoName);

}  // namespace zel
