#pragma once
// The open-file dialog of the main window's open actions: several files, the player's file
// types as name filters, started in the folder the action used last. The chosen files are
// classified for the load action. UI thread.

#include <QStringList>
#include <functional>
#include <string>

#include "foundation/extension_filter.h"
#include "player/playlist/source_classifier.h"

class QWidget;

namespace zel {

// Runs the dialog: start folder and name filters in, chosen files out (empty when cancelled).
using TOpenFilesChooser =
    std::function<QStringList(QWidget* owner, const QString& startFolder, const QStringList& nameFilters)>;

// The chooser over QFileDialog.
QStringList RunOpenFilesDialog(QWidget* owner, const QString& startFolder, const QStringList& nameFilters);

// Starts in folder when it exists, else in the documents folder. When files were chosen and
// the first exists: folder becomes its folder, the files are classified into classifier and
// the result is true (the caller then queues the load, whatever the classification said).
// isOpenDialog is set while the dialog is up.
bool BaseOpenFile(QWidget* owner, std::string& folder, TExtensionTypes types, TSourceClassifier& classifier,
                  bool& isOpenDialog, const TOpenFilesChooser& chooser = RunOpenFilesDialog);

}  // namespace zel
