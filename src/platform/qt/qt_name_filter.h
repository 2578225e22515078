#pragma once
// The file types of the open dialogs in Qt's name-filter form: "Matroska (*.mkv *.WebM)",
// one string per entry, for QFileDialog::setNameFilters. Descriptions are translated when the
// filters are built. Any thread may build them; the dialog is the UI thread's.

#include <QStringList>

#include "foundation/extension_filter.h"

namespace zel {

// The entries BuildExtFilter would list, masks in Qt's form (patterns separated by blanks in
// the last parentheses). foIncludeExtension is left out: Qt shows the patterns itself.
QStringList QtNameFilters(const TExtensionFilter& filter, TExtensionTypes types, TFilterSortType sort,
                          TFilterOptions options, const void* groupOpaque = nullptr);

}  // namespace zel
