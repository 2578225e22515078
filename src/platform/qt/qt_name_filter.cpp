#include "platform/qt/qt_name_filter.h"

namespace zel {

QStringList QtNameFilters(const TExtensionFilter& filter, TExtensionTypes types, TFilterSortType sort,
                          TFilterOptions options, const void* groupOpaque) {
  QStringList filters;
  const auto items =
      filter.BuildExtFilterItems(types, sort, options & ~FilterOption(foIncludeExtension), groupOpaque);
  for (const TFileTypeItem& item : items) {
    QStringList patterns = QString::fromStdString(item.Mask).split("; ", Qt::SkipEmptyParts);
    // "*.*" of other systems means any file; here names need not hold a dot.
    patterns.replaceInStrings(QStringLiteral("*.*"), QStringLiteral("*"));
    filters << QString::fromStdString(item.DisplayName) + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

}  // namespace zel
