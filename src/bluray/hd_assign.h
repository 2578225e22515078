#pragma once
// Copying of the navigation-file classes: every published property of source into dest
// (values directly, nested objects and collections deeply). Read-only properties and the
// writer's positions, which are not published, are not copied. Classes of two different
// kinds (neither derived from the other) raise EConvertError.

namespace zel {

class TPersistent;

void AssignPublished(TPersistent& dest, const TPersistent& source);

}  // namespace zel
