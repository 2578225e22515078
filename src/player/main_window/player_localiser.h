#pragma once
// The player's localiser: what its walk of the windows leaves out, and its first activation,
// when the windows' English texts are taken, "/co" writes the reference file and the language
// files of the share folder are found. User-interface thread only.

#include <string>
#include <vector>

namespace zel {

class TLocaliser;
class TfrmMain;

// Leaves out of the walk the lists whose lines are names or codes rather than texts (the fonts
// of this machine, language codes, the language files found) and the texts the window sets as
// it goes (its title and the top bar's with the file's name, the drop hint, the running time),
// which a change of language would otherwise put back to what they were at the start.
// Also gives it the English texts that the player's code asks for (AddPlayerInCodeStrings), and
// has Qt's own texts (its file dialogs, the standard buttons) follow the language chosen.
void PreparePlayerLocaliser(TLocaliser& localiser);

// A group of the table of in-code texts: the tag the reference file gives them, and the texts
// as the code writes them. The group without a tag stands for the texts taken from tables of
// their own (message boxes, file types, the exceptions' log lines).
struct TInCodeGroup {
  const char* Tag;
  std::vector<std::string> Texts;
};

// The table of in-code texts, in the order the reference file lists them.
const std::vector<TInCodeGroup>& InCodeTextTable();

// The in-code texts of the player and of the libraries it shows texts from: the table's, and
// those of the tables of their own in the table's place for them.
void AddPlayerInCodeStrings(TLocaliser& localiser);

// The first activation: the main window and the message box. The settings window is made each
// time it opens and takes its texts then; "/co" makes one for the walk, so that the reference
// file holds its texts.
void StartPlayerLocaliser(TLocaliser& localiser, TfrmMain& main, const std::vector<std::string>& arguments);

}  // namespace zel
