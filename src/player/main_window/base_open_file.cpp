/*
 * Runs one open-file round: three replaceable callbacks judge the start folder, show the dialog
 * and take the chosen paths, while the folder string serves as both input and output.
 */
#include "player/main_window/base_open_file.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/qt/qt_name_filter.h"

namespace zel {

QStringList RunOpenFilesDialog(QWidget* owner, const QString& startFolder, const QStringList& nameFilters) {
  QFileDialog dialog(owner);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setDirectory(startFolder);
  dialog.setNameFilters(nameFilters);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

EPathLook LookAtPath(const std::string& path) {
  return LookAtPaths({path}).Looks.front();
}

bool BaseOpenFile(QWidget* owner, std::string& folder, TExtensionTypes types,
                  const TChosenFilesClassifier& classify, bool& isOpenDialog,
                  const TOpenFilesChooser& chooser, const TPathLooker& look) {
  const QString start = !folder.empty() && look(folder) == plFolder
                            ? QString::fromStdString(folder)
                            : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The flag outlasts the dialog: it is cleared only after the look at the first file and classify
  // have returned.
  isOpenDialog = true;
  const QStringList filters = QtNameFilters(
      default_extension_filter(), types, fstBoth,
      FilterOption(foIncludeAll) | FilterOption(foIncludeAnyFiles) | FilterOption(foCompactByGroup));
  const QStringList chosen = chooser(owner, start, filters);
  bool ok = false;
  // An empty choice counts as missing, so front() is not called on an empty list; the first file
  // alone decides for the whole choice, and a folder is turned down too.
  const EPathLook first = chosen.isEmpty() ? plMissing : look(chosen.front().toStdString());
  if (first == plFile || first == plUnknown) {
    // Set before classify runs; /a/b.mkv gives /a.
    folder = QFileInfo(chosen.front()).absolutePath().toStdString();
    std::vector<std::string> paths;
    for (const QString& f : chosen) paths.push_back(f.toStdString());
    classify(std::move(paths));
    ok = true;
  }
  isOpenDialog = false;
  return ok;
}

}  // namespace zel
