#pragma once
// The about box: the application's name and version, the FFmpeg libraries this run loaded
// with their run-time versions, and the open-source parts the build uses with their licences
// and where their sources are.
//
// Threads: the user-interface thread.

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QTreeWidget;

namespace zel {

class TfrmAbout : public QDialog {
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);

  std::string AppName = "Zel Media Player";

  // The rows of the grid, "File" and "Version": the application, then each FFmpeg library: the
  // path of the file that loaded with its run-time version, or its file name and "file not
  // found" when it is not loaded.
  static std::vector<std::pair<std::string, std::string>> Rows(const std::string& appName);
  // Fills the texts afresh (the show does it).
  void Refresh();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QLabel* FLB_AppName = nullptr;
  QTreeWidget* FGrid = nullptr;
};

// The entry of the main window's about action: the box, modal, centred on parent.
int ShowAbout(QWidget* parent);

}  // namespace zel
