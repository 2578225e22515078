// The English texts that the player's code asks the localiser for, as they are written where
// they are used; the localiser holds them as in-code strings, so "/co" writes them into the
// reference file and a language file's translations of them are used. Texts that come from a
// table of their own (file types, message boxes, the exceptions' log lines) are taken from that
// table. The install tests hold this table and the code to each other both ways: a text the
// code translates or logs has its entry here, and each entry here is written in the code.

#include <cctype>
#include <string>
#include <vector>

#include "foundation/extension_filter.h"
#include "foundation/localiser.h"
#include "player/main_window/frm_main.h"
#include "player/main_window/main_window_dialogs.h"
#include "player/main_window/player_localiser.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "widgets/zel_dialog_manager.h"

namespace zel {

// clang-format off
const std::vector<TInCodeGroup>& InCodeTextTable() {
  // Built on the first call and kept until the program ends; since C++11 two threads that call at
  // once still build it once. The order of the groups counts: AddPlayerInCodeStrings hands them
  // over from top to bottom, and the group with a null tag marks the place where the texts it
  // gathers from other tables go in. A tag may stand in several groups, as "Log" does, and each of
  // them is handed over on its own. In a text like "{val}Volume: {val}%" the leading braces name
  // the fields used after them, so both places must change together.
  static const std::vector<TInCodeGroup> groups = {
      {"Main_Form",
       {"No repeat", "Repeat all", "Repeat one", "Activate random playback", "De-Activate random playback",
        "Pin the side bar", "Unpin the side bar", "Mute", "Unmute", "Play", "Pause",
        "Show playlist (Ctrl-L)", "Show menu (Ctrl-L)", "Hide menu (Ctrl-L)", "Hide playlist (Ctrl-L)",
        "Show playlist", "Hide playlist", "Open file", "Toggle full screen", "Playing from the beginning",
        "Select a folder containing a Blu-Ray, AVCHD or DVD structure", "Select a subtitle file",
        "Save as ...", "Select a QAR playlist file", "Unable to save playlist: ",
        "Adding files to playlist, please wait ...", "Open", "What do you want to open?", "Open folder",
        "Open playlist", "Remove media form playlist", "Delete", "Remove file", "Load files", "Change media",
        "Play/Pause", "Next title: ", "Previous title: ", "No media",
        "{vol, boost}Volume: {vol}% + {boost}% boost", "{val}Volume: {val}%",
        "{txt}Switching video stream to: {txt}", "{txt}Switching sound to: {txt}", "Disabling video",
        "Disabling audio", "{txt}Switching subtitles to: {txt}", "{nbr} Track #{nbr}",
        "{appName, title}{appName}: {title}", "{bdName, fileName}{bdName} - {fileName}", "{fileName}{fileName}",
        "{structureTitle, fileName}{structureTitle} - {fileName}",
        "Drag & drop from inside an open dialog is not allowed",
        "{FileName}Error while loading DVD in: <br>{FileName}",
        "{FileName}Sorry, no titles were found in: {FileName}", "{FileName}Error while reading: {FileName}<br>",
        "This disc may be protected.<br>", "{url}Click <a href=\"{url}\">here</a> for more information.",
        "{FileName}Some files of this disc could not be read and were left out:<br>{FileName}",
        "{FileName}Unknown error while playing title: {FileName}",
        "{FileName}Unknown error while playing file: {FileName}",
        "{FileName, Reason}Error while playing file: {FileName} - {Reason}",
        "{srcName}Added subtitle file: '{srcName}'", "{srcName}Auto added subtitle file: '{srcName}'",
        "{src1Name, src2Name}Merged files: '{src1Name}' & '{src2Name}'",
        "{src1Name}Removed '{src1Name}' after merge with sister",
        "{src1Name, src2Name}Merged pg files: '{src1Name}' & '{src2Name}'", "{srcName}Playing file: '{srcName}'",
        "{strDsc, time}Stream {strDsc} started at {time}"}},
      {"Quick_Settings",
       {"Subtitles", "Text color", "Size:", "Margin:", "Name:", "Color:", "More ...", "Image", "Reset", "Contrast",
        "Brightness", "Saturation", "Gamma"}},
      {"Load_Road",
       {"Checking selected files, please wait ...", "Multiple video/audio files", "Invalid file", "QAR Playlist",
        "m3u Playlist", "Blu-Ray or AVCHD", "Blu-Ray or AVCHD image", "DVD image", "DVD",
        "{FileName}No valid Blu-ray/AVCHD structure found in: <br>{FileName}",
        "No playable media found in selection.", "{path}Added file: {path}",
        "{path,count}Added {count} files from: {path}"}},
      {"Disc_Tree",
       {"Unknown", "Feature", "Length", "Invalid", "Downloading", "{Entry,nbr}<B><FONT size=\"10\"> {Entry}{nbr}</FONT></B>",
        "{nPl} <b>Length</B>: {nPl}", "{nPl} <b>Resolution</B>: {nPl}", "{h,m,s}{h}h{m}m{s}s",
        "{h,m,s}{h}:{m}:{s}", "Error", "Angles of", "Versions of", " main feature", "Main feature", " episode",
        "Episode", "Title", "Trash", "Slideshow", " bonus", "Bonus", " (default)", " extended", " 3D", " version",
        " angle", " extracted from", "Part", " (commented version)", " matroska", "Matroska",
        "Unknown media / Media not yet analysed", "Main title", "Series episodes", "AVCHD structure",
        " with multiple versions and angles", " with multiple versions", " with multiple angles", " and bonuses",
        "Bonuses", "Main menu", "Chapters menu", "Settings", "Extras"}},
      {"Settings",
       {"File associations", "Language", "Advanced", "Reset to ZEL defaults", "Cancel", "OK",
        "Launch player in fullscreen mode", "Interface mode:", "Normal", "Clean", "Manual control of Playlist/Menu",
        "If checked side panel won't deseapear by itself.", "Mouse wheel seek step (in seconds):",
        "By default mouse wheel controls:", "Seek", "Volume", "Scale mode:", "None", "Stretched", "Letter box",
        "Pan scan", "Remember last playback position when:", "Never", "Video", "Audio", "Always",
        "Remember last opened file(s)", "Audio channels:", "Source", "Mono", "Stereo", "6 Channels",
        "At playback end: ", "Do nothing", "Close player", "Shutdown computer", "Hibernate computer", "Log off",
        "Reboot computer", "Suspend computer", "Time before interface fades away (in seconds): ",
        "Mouse wheel volume step (%):", "User interface animations time  (in miliseconds):", "Allow audio boost",
        "Subtitles properties", "Select which kind off files will be associated with Zel Media Player (QAR)",
        "Check all", "Uncheck all", "Program language:", "Preferred audio language:",
        "Preferred subtitles language:", "Backup audio language:", "Backup subtitles language:", "Use CUDA",
        "Experimental - Hardware acceleration for nVidia graphic cards", "Enable multiprocessor",
        "Faster, but may may not work with your system.", "Use software video output",
        "Steadier picture than OpenGL at the expense of performance.<br>Will be activated next time you launch a "
        "video.",
        "Allow multiple instances?", "Will be applyed for the next file played"}},
      {"Style_Editor",
       {"Default style can't be deleted, please select another default style before.", "Can't delete last style",
        "This style hasn't been added to Transiq, so it can't be deleted", "Delete current style", "Ok",
        "Add style", "Reset style to Transiq default values", "Set selected style as Transiq default", "Font",
        "Bold", "Italic", "Underline", "Strikeout", "Load font from file", "text color<br>(pattern)",
        "outline color<br>(emphasis 1)", "shadow color<br>(emphasis 2)", "background color",
        "Margin  (borders of text field)", "Left", "Right", "Top/Bottom", "Text Align", "Top left", "Top center",
        "Top right", "Middle left", "Middle center", "Middle right", "Bottom left", "Bottom center", "Bottom right",
        "Text angle", "Outline  and Shadow", "Opaque box", "Text rendering", "Evenly distributed text",
        "End of line word wrapping", "No word wrapping", "Bottom line wider",
        "Multi-line subtitle test zone. Type your text here.", "Test Background ...", "Load background",
        "Widescreen? (16/9)", "Show safe area", "Select font file to load",
        "TrueType (*.ttf);;TrueType collection (*.ttc);;Font files (*.fon *.fnt);;Type 3 (*.pfa);;Type 1 (*.pfb "
        "*.pfm);;OpenType (*.otf);;Any (*)",
        "Pictures (*.png *.jpg *.jpeg *.bmp *.gif);;Any (*)",
        "Subtitle text style editor  (HOW the TEXT will be DISPLAYED AND at what POSITION)",
        "Title / Button text style editor   (HOW the TEXT will be DISPLAYED AND at what POSITION)",
        "Subtitle style editor", "More Colors...", "More colors", "{idx}User defined style n°{idx}",
        "{styleName}{styleName} (default)", "{path}Unable to reload font from:<br><br>{path}",
        "{path}Unable to load font from:<br><br>{path}"}},
      {"Secondary_Windows",
       {"About", "File", "Version", "file not found",
        "This program uses these open-source parts; their sources can be reviewed at the links:", "Close",
        "{appName, appVersion}{appName} - Version {appVersion}", "Lyrics", "What do you want to play?",
        "Open Blu-ray / DVD", "Open Multimedia File", "Load Playlist", "Loading ...",
        "Please wait while loading ...", "Loading source", "Media loaded", "Error while loading source media",
        "Checking source", "Source is OK", "Error while checking source", "Building structure", "Build OK",
        "Error while building structure", "Looking for features", "Found features",
        "Error while looking for features", "Please wait ..."}},
      {"Updater",
       {"ZEL updater module", "Change update settings...", "No", "Select your update period:", "On each use",
        "Once a week", "Once a month", "Yes", "Checking if a new version is available... Please wait",
        "You're using the last version available!", "A new %s version is available!", "Installed version:",
        "Available version:", "Do you want to download it?", "What's news?", "ZEL server cannot be reached...",
        "Check your internet connexion or firewall settings."}},
      {"Dialogs", {"{message, time}{message} {time} seconds."}},
      {"Log", {"Log session start", "Log session stop", "dd-mmm hh:nn:ss.zzz",
               "{ext, appName}{ext} files are now associated with {appName}.",
               "{ext}Unable to set association for {ext}.",
               "{ext, appName}{ext} files are no longer associated with {appName}.",
               "{ext}Unable to remove association for {ext}.",
               // The log lines of the player: a log file written in the language in use has them
               // translated too.
               "{srcName}Unknown file: '{srcName}'",
               "Resume points not read: %s",
               "Resume points not saved: %s",
               "Last files not saved: %s",
               "Loading playlist: %s",
               "Unable to load file from internet: %s",
               "List not read, too large or unreadable: %s",
               "Unable to find \"%s\", ignored.",
               "List already followed, ignored: %s",
               "Single-instance lock file %s left by a process that is gone, taken over",
               "Single-instance link not started on %s",
               "Single-instance lock file %s cannot be made",
               "Forwarded line not taken: %s",
               "Forwarded request refused: %d bytes",
               "Forwarded request incomplete or malformed",
               "Forwarded request dropped: its sender no longer waits",
               "Unable to write the MIME package %s",
               "update-mime-database failed on %s",
               "Unable to write the desktop entry %s",
               "The desktop entry %s is not usable",
               "Association backup not kept: %s",
               "Association backup not read: %s",
               "Media controls: no session bus",
               "Media controls: the object could not be registered",
               "Media controls: the bus name could not be registered",
               "Power manager: %s is not available (%s); the system may sleep or blank the screen during playback",
               "The system refused %s: %s",
               "Configuration - %s",
               "Program started",
               "The settings could not be stored",
               "Unable to load last opened files (corrupted files)",
               "Unable to load last opened files",
               "Raw command line: \"%s\"",
               "Executing command line: \"%s\"",
               "Added line: \"%s\"",
               "Removed line: \"%s\"",
               "Unable to save last opened files",
               "Unable to save playlist: %s %s",
               "Playlist saved: %s",
               "Unable to save the resume points",
               "{srcName}Loading Blu-ray/AVCHD from: '{srcName}'",
               "Load failed",
               "Unable to read the disc picture: %s",
               "{srcName}Loaded Blu-ray: '{srcName}'",
               "Left out of the disc: %s",
               "{srcName}Loading DVD from: '{srcName}'",
               "{srcName}Loaded DVD: '{srcName}'",
               "OpenGL not available, switching to the software video engine",
               "Unable to load the cover picture %s",
               "Playback stalled: %s",
               "End action: %s",
               "OpenGL video engine unavailable (%s): the software engine is used",
               "Update check failed: %s",
               "Current product has not been detected correctly. Please check U_RunningSoftwareInformations to see if your project is referenced",
               "No update file: the product has no data folder",
               "Setting %s not read, kept as it was: %s",
               "Settings file %s is too large (%d bytes)",
               "Settings file %s not read: %s",
               "No sound player for event sound %s",
               "Setting %s not copied: %s",
               "Preview background picture not loaded: \"%s\" (%s)",
               "Preview state not saved: %s",
               "Structure progress report of stage %d ignored",
               "Closing on signal %d",
               "The main window was destroyed from outside; closing",
               // The lines of the libraries below the player: the engine, the decoders, the disc
               // readers, the sound output, the log's own header. Not those our demultiplexers
               // and decoders write into FFmpeg's log: they stay English, as FFmpeg's own.
               "No sound output: ALSA \"%s\" cannot be opened (%s); sound is played silently at real speed",
               "Registry file \"%s\" cannot be read (too large); settings are not saved to it",
               "Registry file \"%s\" cannot be read (%s); settings are not saved to it",
               "Registry file \"%s\" is damaged (%s); it is read as empty",
               "Registry file \"%s\" is damaged (%s); no copy could be kept, so it is read as empty and left unchanged",
               "Registry file \"%s\" is damaged (%s); it is read as empty and a copy is kept in \"%s\"",
               "ALSA \"%s\" refuses %d channels at %d Hz: %s",
               "ALSA \"%s\" stopped playing",
               "filesystem_error error raised, with message : %s while saving structure.",
               "Missing or unreadable: %s",
               "Classifying the titles of %s failed: %s",
               "%s: a stream of unknown coding type %d is left out",
               "The intro clip information is not installed",
               "Generating a structure failed: %s",
               "Preparing a title for playing failed: %s",
               "AVCHD/BDMV: %s",
               "AVCHD/BDMV: %s: %s",
               "AVCHD/BDMV: the stream file of clip %s is missing",
               "AVCHD/BDMV: the clip information of %s did not load (%d)",
               "AVCHD/BDMV: clip information %s is missing",
               "AVCHD/BDMV: stream %s left out: %s",
               "No structure in the stream: %s",
               "Cannot read %s: %s",
               "%s is damaged; its backup is used: %s",
               "%s is missing; its backup is used: %s",
               "Subtitles: a line of %d bytes at %.2f s was cut to %d bytes to be drawn in time",
               "Subtitles: %d of %d lines shown at %.2f s were left out to draw the picture in time",
               "Subtitles: sizes of styles or override tags beyond what can be drawn were brought within bounds",
               "Video engine: %d pictures drawn, %d skipped, %d late",
               "Video engine: the window's pixels are not 32-bit BGRX; pictures go through Qt",
               "Video engine: the X server cannot read our shared memory; pictures go through Qt",
               "OpenGL video engine: shader not compiled: %s",
               "OpenGL video engine: shader program not linked",
               "OpenGL video engine: no OpenGL context could be created",
               "OpenGL video engine not used: %s; the software engine plays the video",
               "%s plays faster than real time: the audio is paced by the wall clock",
               "%s does not play %d channels at %d Hz",
               "MM error",
               "S/PDIF pass-through: frame skipped, %s",
               "Sound output: %d-bit float samples are not supported",
               "Sound output: %d-bit integer samples are not supported",
               "Sound output: %s did not return its blocks in %d ms; reset and closed",
               "Exception (%s) while loading %s.",
               "FFmpeg %s %s loaded (%s)",
               "%s failed to load - %s",
               "AV LOADER: File \"%s\" read through: its length is %.2f s",
               "NVIDIA %s not loaded - %s",
               "NVIDIA %s not usable - %s",
               "CUDA card %d: %d bytes free, a %dx%d decoder needs more than %d",
               "CUDA decoder test on card %d failed: %s",
               "NVIDIA hardware decoding available on %s",
               "NVIDIA hardware decoding not available",
               "AV LOADER: No AV file present",
               "AV LOADER: %s",
               "AV LOADER: can't open file %s for read.",
               "AV LOADER: File \"%s\" is empty",
               "AV LOADER: File \"%s\" probed format is %s",
               "AV LOADER: File \"%s\" format is unknown",
               "AV LOADER: can't open \"%s\": %s",
               "AV LOADER: Unable to get read stream",
               "AV LOADER: damaged data in \"%s\" near byte %d: %s",
               "AV LOADER: reading \"%s\" stopped: %s",
               "DVD title set left out: %s: %s",
               "Every title of the disc is shorter than 30 s: the short titles are kept",
               "VIDEO_TS.IFO is damaged; its backup is used: %s",
               "Layer break: title set %d skipped: %s",
               "Re-allocation of \"%s\" failed: %s",
               "DVD information file \"%s\" refused: %s",
               "Windows Error 0x%.8X - \"%s\"",
               "Exception \"%s\" : \"%s\"",
               "Exception raised during log notification. Message \"%s\"",
               "Configuration value \"%s\" of %s is no %s name; skipped",
               "Task raised an unknown exception",
               "Dequeue error signaled",
               "The previous session ended abnormally; its crash log is %s",
               "Tuning Performances for %s with %d logical core(s)",
               "Tuning Performances for %s with %d core(s) CPU",
               "Maximum number of threads detected: %d - parallelize up to %d",
               "Supported instruction set: %s",
               "Install data of %s cannot be read: %s",
               "%s failed: out of memory",
               "%s failed: %s",
               "Cannot save \"%s\": %s",
               "Cannot save \"%s\": no memory for %s",
               "Cannot write the picture file \"%s\"",
               "%s: no %dx%d %s picture",
               "Crop of %d, %d, %d, %d does not fit a %dx%d picture",
               "Padding of %d, %d, %d, %d refused for a %dx%d picture",
               "Scaling %dx%d cropped by %d, %d, %d, %d into %dx%d padded by %d, %d, %d, %d refused",
               "No scaler for %s",
               "Rotation of %s not supported",
               "Deinterlacing of %s not supported",
               "Thumbnail settings: %s",
               "%s%s not changed: %s",
               "No scaler for %s to %s",
               "Removed stale part \"%s\"",
               "iso source file \"%s\" not found or invalid",
               "iso file \"%s\" in iso image \"%s\" not found",
               "unable to create destination path \"%s\"",
               "Optimal Layer Break is in cell %d, around %s",
               "Logical error (Determination of DataLba)",
               "Cannot read folder \"%s\"",
               "Cannot copy \"%s\" to \"%s\"",
               "Image unreadable: %s",
               "Proposed Layer break sector is outside the bounds: %d - Value ignored",
               "Read error in file \"%s\" at byte %d",
               "Section bar: %s",
               "Dialog \"%s\": the remembered answer \"%s\" is not a number; the dialog is shown",
               "Dialog answers: the key \"%s\" cannot be opened; answers are not remembered",
               "Dialog \"%s\" not shown: the player is closing",
               "Dialog \"%s\" not shown: another dialog is on screen",
               "Closing the modal window \"%s\"",
               "OS : %s",
               "ExeName : %s",
               "Version : %s",
               "User default language   : %s",
               "System default language : %s",
               "Total Physical Memory : %s",
               "Available Physical Memory : %s",
               "Memory Load  : %d%%",
               "Total Virtual Memory : %s",
               "Available Virtual Memory : %s",
               "Total Memory : %s",
               "Available Memory : %s",
               "Paramstr #%.2d : \"%s\""}},
      // Here come the texts of the message boxes, the file types and the exceptions' log lines.
      {nullptr, {}},
      // The lines of long list loads: a missing file (the info bar tells it too), a load the
      // close cut short, and the log's sum of a burst of lines of one kind.
      {"Log", {"File not found: %s", "Loading stopped, the window is closing", "… and %d more like: %s"}},
      // A playlist file's refusal, in the log and in the info bar, and the words of a playlist
      // item's hint around its tags' values: the names of the tags' fields it shows.
      {"Playlist",
       {"Playlist not found: %s", "Unexpected error while loading playlist: %s (%s)",
        "Unexpected error while loading playlist: %s", "Invalid playlist: %s",
        "Playlist: %s is from an older version", "{field, value}{field}: {value}", "Lead performer(s)/Soloist(s)",
        "Artist", "Album", "Track", "{name}File name: {name}", "{reason}Error: {reason}"}},
      // The log's lines of what the player refuses to wait on or keep: a file that is no regular
      // file where it looks of its own accord, a local list written as a network stream's, a
      // list's reading the close cut short, subtitles that come faster than they are shown.
      {"Log",
       {"Not a regular file, ignored: %s", "AV LOADER: File \"%s\" is an HLS playlist, not played from a local file",
        "AV LOADER: The .sub file beside \"%s\" is not a regular file",
        "Sources not read to their end, the window is closing",
        "Subtitles: the stream brings subtitles faster than they are shown; the oldest waiting were dropped to keep "
        "memory bounded"}},
      // The log's line of a file whose leading tags hold more frames than the tag reader reads:
      // FFmpeg opens it past them.
      {"Log",
       {"AV LOADER: File \"%s\" begins with ID3v2 tags of more than %d frames: FFmpeg reads it from byte %d",
        "AV LOADER: File \"%s\" begins with ID3v2 tags holding a frame of %d bytes: FFmpeg reads it from byte %d"}},
      // A file not yet whole (a download under way) read to where only zeros follow; the end of
      // each media played; a close whose rest was cut short after its saves, or that ended
      // without a read or an open that had not returned.
      {"Log",
       {"AV LOADER: File \"%s\" holds only zeros past byte %d: the file is not yet whole",
        "Media played to %.2f s of %.2f s", "Closing: the rest of the close did not end in time",
        "Closing: work left running (a read or an open that has not returned) did not end in time"}},
      // A stretch of zeros with data after it, read past as damage.
      {"Log",
       {"AV LOADER: File \"%s\" holds only zeros from byte %d to byte %d with data after them: damaged data passed "
        "over"}},
      // A save that the close's bound cut: its file stays as it was, or was not there.
      {"Log",
       {"Closing: the save of \"%s\" did not end in time; the old file was kept",
        "Closing: the save of \"%s\" did not end in time; the file was not written"}},
      // What FFmpeg said of a read that a stop ended: no fault of the file.
      {"Log", {"%s (the reading was stopped)", "AV LOADER: The open of \"%s\" was stopped"}},
      // A look at what a path is that a share did not answer in time.
      {"Log", {"No answer in time from %s: it and the paths after it are kept unlooked"}},
  };
  // The reference stays good for the rest of the run, as the table is static and const: a caller
  // may keep it, or pointers to its groups, without a copy. A caller that walks the groups must
  // expect one whose Tag is null and whose list of texts is empty.
  return groups;
}
// clang-format on

namespace {

// Outside its markup, a line has letters to translate ("<br>" alone has none).
bool HasWords(const std::string& line) {
  // False at the start, so that letters before the first tag count. "Yes<br>" gives true at its
  // first letter; "<br>" turns the flag on, passes over b and r, turns it off at '>' and ends
  // without a letter found.
  bool inTag = false;
  for (const char c : line) {
    // Either bracket sets the flag outright, with no count of depth: a second '<' leaves it on,
    // and a '>' with no tag open leaves it off. After a '<' that is not closed, the rest of the
    // line counts as markup: "5 < x" has no words by this test, while "a < b" has, as its first
    // letter comes before the bracket. The cast below is needed because std::isalpha takes only
    // the values of an unsigned char (or EOF), and a byte of a multi-byte character is negative
    // where char is signed.
    if (c == '<' || c == '>')
      inTag = c == '<';
    else if (!inTag && std::isalpha(static_cast<unsigned char>(c)))
      return true;
  }
  // Reached by an empty line, by one of tags alone, and by one with only digits, spaces or signs
  // outside its tags, such as "<b>12</b>". DialogTexts leaves such a line out.
  return false;
}

// The texts of message boxes: their captions, lines, check boxes, count-downs and buttons. A
// line a caller fills ("###") is translated by that caller.
std::vector<std::string> DialogTexts(TZELDialogManager& manager) {
  // Filled in a fixed order: the standard buttons, the words of the dialog types, then dialog
  // after dialog. Nothing is sorted and repeats are not removed, so two dialogs with the same
  // caption give it twice.
  std::vector<std::string> texts;
  // The buttons are reached by their number, 0 to 11, cast to the enumeration. A button whose
  // value is 12 or more would be passed over with no error, both here and in the loop over a
  // dialog's own button captions below; the two bounds must change together. These captions do not
  // depend on the manager, so each call gives the same twelve again.
  for (int b = 0; b < 12; ++b) texts.push_back(StandardButtonCaption(static_cast<TMsgDlgBtn>(b)));
  // The types are listed by name, so a further dialog type that has a word of its own must be
  // added here by hand. With the twelve buttons this makes 16 texts, given before any dialog is
  // looked at.
  for (const TMsgDlgType t : {TMsgDlgType::mtWarning, TMsgDlgType::mtError, TMsgDlgType::mtInformation,
                              TMsgDlgType::mtConfirmation})
    texts.push_back(DialogTypeWord(t));
  // From here on the texts depend on the manager given: only the dialogs it holds at the time of
  // the call are read, so they must have been declared in it before.
  const TZELDialogsBodyCollection& bodies = manager.Dialogs();
  // A manager that holds no dialog skips this loop and gives just the 16 standard texts.
  for (int i = 0; i < bodies.Count(); ++i) {
    // The item is used without a test for null, so GetItem must give a dialog for each index below
    // Count(). The reference is not const, yet nothing is assigned through it here.
    TZELDialogsBody& body = *bodies.GetItem(i);
    // The comparison takes the whole caption: only one that is exactly "$APP_NAME" is left out. A
    // longer caption with that word in it would go to the localiser as it stands.
    if (body.Caption != "$APP_NAME") texts.push_back(body.Caption);
    // Each line becomes a text of its own, and it is pushed whole, tags included: HasWords only
    // decides whether it goes in. "<b>Delete it?</b>" is kept with its tags, "<br>" is dropped for
    // want of words, and "<b>Delete ###?</b>" is dropped for its "###" although it has letters. A
    // change to the markup of a dialog's line thus changes the text that a translation has to
    // match.
    for (const std::string& line : body.HTMLText)
      if (line.find("###") == std::string::npos && HasWords(line)) texts.push_back(line);
    // Pushed without a test, unlike the caption and the lines above: a check box with an empty
    // text puts an empty string in the list, and "###" is not looked for.
    texts.push_back(body.DlgCheckBox().Text);
    // The count-down's text is taken on the same terms as the check box's, so each dialog adds
    // exactly one of each.
    texts.push_back(body.DlgCountDown().Text);
    // Here the captions are the dialog's own ones for its buttons, while the loop at the top took
    // the standard ones. All twelve values are asked for in every dialog, whichever buttons it
    // shows, and what comes back is pushed without a test.
    for (int b = 0; b < 12; ++b)
      texts.push_back(body.ButtonsTexOverride().Caption(static_cast<TMsgDlgBtn>(b)));
  }
  // A worked count: a manager with one dialog that has a caption of its own and three lines, one
  // of them "<br>", gives 16 standard texts, 1 caption, 2 lines, 1 check box text, 1 count-down
  // text and 12 button captions, 33 in all.
  return texts;
}

// The file types of the open dialogs and the association lists.
std::vector<std::string> FileTypeTexts() {
  // The texts are read from the default filter itself and not listed in this function, so a file
  // type added to that filter comes in with no change here.
  const TExtensionFilter& filter = default_extension_filter();
  // The list starts with the filter's two strings that belong to no single group or extension;
  // they are not among the descriptions, so the loops below would not find them.
  std::vector<std::string> texts{filter.AllFilesString, filter.AnyFilesString};
  // Only the description of a group is taken; the extensions in it are not text to translate.
  for (int i = 0; i < filter.group_count(); ++i) texts.push_back(filter.GetExtensiongroup(i)->Description);
  // The single extensions are walked by an index of their own, apart from the groups. Two
  // extensions with the same description give it twice, as nothing is compared on the way.
  for (int i = 0; i < filter.ext_count(); ++i) texts.push_back(filter.GetExtensionEntry(i)->Description);
  // The length is 2 plus the counts of groups and of extensions: 5 groups and 40 extensions would
  // give 47 texts.
  return texts;
}

}  // namespace

// Hands the localiser all the texts in one walk over InCodeTextTable: a group with a tag goes over
// as it stands, and the group without one is replaced on the spot by the texts of the dialogs, the
// file types and the exceptions. Those are read from their own tables at the time of the call, so
// a dialog or a file type declared there needs no second entry in the table above. The function
// keeps no state: a second call would build and hand over everything again.
void AddPlayerInCodeStrings(TLocaliser& localiser) {
  // The table's order is the order of the calls: the groups from "Main_Form" to the first "Log",
  // then the gathered texts, then the later "Log" groups and "Playlist". Moving the null group up
  // or down moves all the gathered texts with it.
  for (const TInCodeGroup& g : InCodeTextTable()) {
    // The null tag is the only sign of the place for the gathered texts. The code after this block
    // runs only for such a group and never reads its Texts, so strings written there would be
    // lost. With no null group in the table, the dialogs, file types and exceptions would not be
    // handed over; with two, they would be handed over twice.
    if (g.Tag) {
      // One tag can come in several calls: "Log" has a call for each of its groups in the table
      // and one more for the exceptions, and "Dialogs" has one from the table and three from the
      // managers below. The lists given under one tag are parts of one whole, and a later one does
      // not stand in for an earlier one.
      localiser.AddInCodeStrings(g.Tag, g.Texts);
      continue;
    }
    // These managers are made only to be read and end with this pass of the loop. That is early
    // enough, as DialogTexts returns strings of its own that do not point into them.
    TZELDialogManager mainDialogs, styleDialogs, ownDialogs;  // the last one: the manager's own tip
    // Must come before the loop that reads the managers: without it mainDialogs would give no more
    // than ownDialogs does, and the main window's dialogs would be missing from the localiser with
    // no error.
    DeclareMainWindowDialogs(mainDialogs);
    // The style editor's dialogs go into a manager of their own, so the two sets of declarations
    // do not meet in one collection.
    DeclareStyleEditorDialogs(styleDialogs);
    // The loop goes over pointers because a braced list of the managers themselves would have to
    // copy them. Each manager makes a call of its own under "Dialogs", and each call brings the 16
    // standard button and type texts again, so the localiser is given them three times.
    for (TZELDialogManager* m : {&mainDialogs, &styleDialogs, &ownDialogs})
      localiser.AddInCodeStrings("Dialogs", DialogTexts(*m));
    // The file types do not depend on the managers above; they stand here so that all gathered
    // texts go over at the place of the null group.
    localiser.AddInCodeStrings("File_Types", FileTypeTexts());
    // The log lines of exceptions caught by the main window, by the part of it they came from.
    std::vector<std::string> exceptions;
    // A row may have no text, its pointer being null; the test must stay, since making a
    // std::string from a null pointer is undefined behaviour. Such a row adds nothing to the list,
    // while an empty text that is not null would be added.
    for (const TExceptionRow& row : ExceptionTable())
      if (row.Text) exceptions.push_back(row.Text);
    // The exceptions' lines join the "Log" lines written out in the table, after the first group
    // of that tag and before the later ones. The call is made even when no row had a text, then
    // with an empty list.
    localiser.AddInCodeStrings("Log", exceptions);
  }
}

}  // namespace zel
