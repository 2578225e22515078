#pragma once
// The open-file dialog of the main window's open actions: several files, the player's file
// types as name filters, started in the folder the action used last. The chosen files are
// handed to the caller's classification for the load action. UI thread.

#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "foundation/extension_filter.h"
#include "player/playlist/source_classifier.h"

class QWidget;

namespace zel {

// Runs the dialog: start folder and name filters in, chosen files out (empty when cancelled).
using TOpenFilesChooser =
    std::function<QStringList(QWidget* owner, const QString& startFolder, const QStringList& nameFilters)>;

// Classifies the chosen files for the load action (off the window's thread, its events running).
using TChosenFilesClassifier = std::function<void(std::vector<std::string> paths)>;

// The chooser over QFileDialog.
QStringList RunOpenFilesDialog(QWidget* owner, const QString& startFolder, const QStringList& nameFilters);

// What a path is, looked at off the caller's thread (see path_looks.h).
using TPathLooker = std::function<EPathLook(const std::string& path)>;
// The look with no events run meanwhile, within the look's bound.
EPathLook LookAtPath(const std::string& path);

// Starts in folder when look finds it, else in the documents folder (a share that does not
// answer would hold the dialog's own listing). When files were chosen and the first is not
// missing (a share that does not answer says so when it plays): folder becomes its folder, the
// files are handed to classify and the result is true (the caller then queues the load,
// whatever the classification said). isOpenDialog is set while the dialog is up.
bool BaseOpenFile(QWidget* owner, std::string& folder, TExtensionTypes types,
                  const TChosenFilesClassifier& classify, bool& isOpenDialog,
                  const TOpenFilesChooser& chooser = RunOpenFilesDialog,
                  const TPathLooker& look = LookAtPath);

}  // namespace zel
