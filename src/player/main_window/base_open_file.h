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

// Starts in folder when it exists, else in the documents folder. When files were chosen and
// the first exists: folder becomes its folder, the files are handed to classify and the result
// is true (the caller then queues the load, whatever the classification said). isOpenDialog is
// set while the dialog is up.
bool BaseOpenFile(QWidget* owner, std::string& folder, TExtensionTypes types,
                  const TChosenFilesClassifier& classify, bool& isOpenDialog,
                  const TOpenFilesChooser& chooser = RunOpenFilesDialog);

}  // namespace zel
