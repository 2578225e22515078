#pragma once
// The message boxes of the main window: every body its dialog manager declares, under its key.
// Callers ask for a key with Display and, where a body says "###", pass the text that replaces
// it. User-interface thread.

#include <string>

namespace zel {

class TZELDialogManager;

inline constexpr const char* rkSingleFileError = "rkSingleFileError";
inline constexpr const char* rkPlaylistLoadError = "rkPlaylistLoadError";
inline constexpr const char* rkHdStructureError = "rkHdStructureError";
inline constexpr const char* rkFileNotExist = "rkFileNotExist";
inline constexpr const char* rkDvdLoadError = "rkDvdLoadError";
inline constexpr const char* rkAssocAuthorisation = "rkAssocAuthorisation";
inline constexpr const char* rkAssocUkError = "rkAssocUkError";
inline constexpr const char* rkReStart = "rkReStart";
inline constexpr const char* rkAppShutDown = "rkAppShutDown";
inline constexpr const char* rkPowerOff = "rkPowerOff";
inline constexpr const char* rkLogOff = "rkLogOff";
inline constexpr const char* rkHibernate = "rkHibernate";
inline constexpr const char* rkReboot = "rkReboot";
inline constexpr const char* rkSuspend = "rkSuspend";
inline constexpr const char* rkDeleteStructure = "rkDeleteStructure";
inline constexpr const char* rkCatastrophicFailure = "rkCatastrophicFailure";
inline constexpr const char* rkD3dProblem = "rkD3dProblem";
inline constexpr const char* rkNeedRestart = "rkNeedRestart";
inline constexpr const char* rkMissingApp = "rkMissingApp";
inline constexpr const char* rkProtectedBD = "rkProtectedBD";
inline constexpr const char* rkDiscWarning = "rkDiscWarning";
inline constexpr const char* rkZelRepMissing = "rkZelRepMissing";

// Where the protection notices and the report-tool notice point.
inline constexpr const char* kDecryptionHelpUrl = "https://www.videolan.org/developers/libaacs.html";
inline constexpr const char* kSupportUrl = "https://www.zel-software.example/support/";

// Replaces the manager's bodies with the main window's, in their fixed order, and sets the
// manager's own look (solid background, the visual style's colours).
void DeclareMainWindowDialogs(TZELDialogManager& manager);

}  // namespace zel
