// Index, movie-object and disc-library files our code writes, read by libbluray: its disc
// information, its movie-object parser and its metadata reader must see what we wrote.

#include <gtest/gtest.h>
#include <libbluray/bluray.h>
#include <libbluray/log_control.h>
#include <libbluray/meta_data.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bluray/hd_bdmt.h"
#include "bluray/hd_index.h"
#include "bluray/hd_result.h"
#include "bluray/movie_object_bdmv.h"
#include "support/disc_maker.h"
#include "foundation/rtl/stream.h"
#include "streams/zel_file_stream.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// libbluray's parsed movie objects; its headers declare the type without its members.
struct TLibInsn {
  // The widths add up to 32, eight bits for each line of fields, so an instruction fills one word.
  // The fields are read through a cast of libbluray's own pointer, so their order and widths must
  // stay those of the library's layout.
  unsigned sub_grp : 3, op_cnt : 3, grp : 2;
  unsigned branch_opt : 4, reserved1 : 2, imm_op2 : 1, imm_op1 : 1;
  unsigned cmp_opt : 4, reserved2 : 4;
  unsigned set_opt : 5, reserved3 : 3;
};
// A command is the instruction word followed by its two operand words; the test sets dst against
// our DstWord and src against our SrcWord.
struct TLibCmd {
  TLibInsn insn;
  uint32_t dst, src;
};
// The cmds array has num_cmds entries and belongs to libbluray, which releases it in bd_free_mobj.
struct TLibObject {
  uint8_t resume_intention_flag, menu_call_mask, title_search_mask;
  uint16_t num_cmds;
  TLibCmd* cmds;
};
// This is the top of the parsed tree and the type bd_read_mobj's result is cast to. A member
// added, dropped or reordered here would shift the later reads into the wrong memory.
struct TLibObjects {
  uint32_t mobj_version;
  uint16_t num_objects;
  TLibObject* objects;
};

// What libbluray's bd_info prints about a disc folder.
std::string BdInfo(const fs::path& root) {
  // The result stays empty when the command cannot be started, so the callers' searches in it fail
  // and print the empty text.
  std::string out;
  // Error output is dropped so that only the report itself is searched. The mask is set in the
  // command's environment because bd_set_debug_mask reaches only the test's own process.
  FILE* p = popen(("BD_DEBUG_MASK=0 bd_info '" + root.string() + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // fread does not terminate the buffer, so exactly n bytes are appended each round; a count of
  // zero ends the loop.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

class LibblurayReadsOurFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bd_set_debug_mask(0); }
};

// Movie objects of every command kind the authoring code makes.
void FillMovieObjects(TMovieObjectBDMV& m) {
  // The four objects get 3, 2, 2 and 0 commands. The last one stays empty on purpose of the loop
  // below, so an object without commands is written and read too; a change to these numbers also
  // changes the total of 7 the command test expects.
  THDMovieObjectsCollection& list = m.FblkMovieObjects.MovieObjects;
  for (int i = 0; i < 4; ++i) {
    TMovieObject* mo = list.AddItem();
    // Each flag is raised in a different object: menu call in 1, resume in 2, title search in 3,
    // none in 0. Flags swapped on writing would therefore show up as a mismatch.
    mo->TerminalInfo.ResumeIntentionFlag = i == 2;
    mo->TerminalInfo.MenuCallMask = i == 1;
    mo->TerminalInfo.TitleSearchMask = i == 3;
  }
  THDNavigationCommandCollection& a = list.Items(0)->NavigationCommand;
  a.AddCommand(uint16_t{513}, NewRegisterOperand(1), NewImmediateOperand(0xFFFF));  // move
  a.AddCommand(uint16_t{262}, NewRegisterOperand(1), NewImmediateOperand(7));       // LE
  // A command with one operand passes nullptr for the second. The test still compares its source
  // word with what libbluray read.
  a.AddCommand(uint16_t{17}, NewImmediateOperand(1), nullptr);                      // jump title
  list.Items(1)->NavigationCommand.AddCommand(uint16_t{529},
                                              std::make_unique<TOperandSetAudioPgStream>(1, 2, 1, 1, 3),
                                              std::make_unique<TOperandSetAngleIgtStream>(1, 1, 1, 2));
  list.Items(1)->NavigationCommand.AddCommand(uint16_t{531}, NewSetButtonOperand(1, 0x1A),
                                              NewSetPageOperand(1, 2));
  list.Items(2)->NavigationCommand.AddCommand(uint16_t{32}, NewImmediateOperand(0),
                                              nullptr);  // play playlist
  list.Items(2)->NavigationCommand.AddCommand(uint16_t{1}, NewRegisterOperand(2),
                                              NewRegisterOperand(0));  // goto
}

// One row describes one title. The index test uses the same rows to fill the index and to build
// the expected text, so the two cannot drift apart.
struct TTitle {
  bool bdj;
  uint8_t access;    // bit 0 prohibits jumping into it, bit 1 hides its number
  uint8_t playback;  // HDMV: 0 movie, 1 interactive; BD-J: 2 movie, 3 interactive
  uint16_t id;       // movie object, or the BD-J object number
};

// Adds the first playback, the top menu and the titles in the order given; the first row becomes
// title 1 for libbluray. The type indicator is not set here, so the callers set it on the index
// before saving.
void FillIndex(THdIndex& index, const std::vector<TTitle>& titles) {
  auto first = std::make_unique<TFirstPlayBackTitleType1>();
  // Object 3 is the one FillMovieObjects leaves without commands. That is enough where the index
  // is only read; the navigation test, which runs the objects, replaces this number.
  first->FirstPlayBackMObjIDRef = 3;
  // The type value and the class of the object are set as a pair: kIndexObjectHdmv goes with the
  // Type1 classes, kIndexObjectBdj with TTItleObjectType2. Change one only together with the
  // other.
  index.FblkIndexes.FirstPlayBackObjectType = kIndexObjectHdmv;
  index.FblkIndexes.FirstPlayBackTitle = std::move(first);
  auto top = std::make_unique<TTopMenuObjectType1>();
  top->TopMenuMObjIdRef = 1;
  index.FblkIndexes.TopMenuObjectType = kIndexObjectHdmv;
  index.FblkIndexes.TopMenuObject = std::move(top);
  for (const TTitle& t : titles) {
    TMovieTitle* title = index.FblkIndexes.MovieTitle.AddItem();
    title->TitleAccessType = t.access;
    if (t.bdj) {
      auto o = std::make_unique<TTItleObjectType2>();
      o->BDJTitlePlaybackType = t.playback;
      // Five digits and the terminator. The id is a uint16_t, at most 65535, so it always fits; id
      // 5 becomes 00005.
      char name[6];
      std::snprintf(name, sizeof name, "%05u", t.id);
      o->TitleBDJOFileName = name;
      title->TitleObjectType = kIndexObjectBdj;
      title->TitleObject = std::move(o);
    } else {
      auto o = std::make_unique<TTItleObjectType1>();
      o->HDMVTitlePlaybackType = t.playback;
      o->TitleMObjIDRef = t.id;
      title->TitleObjectType = kIndexObjectHdmv;
      title->TitleObject = std::move(o);
    }
  }
}

// Saves the objects, has libbluray parse the file and compares the result with the objects still
// in memory, so our own reader plays no part. Both type indicators go through the same path, the
// second file replacing the first.
TEST_F(LibblurayReadsOurFiles, MovieObjectsCommandForCommand) {
  const fs::path dir = fs::temp_directory_path() / "libbluray_mobj";
  fs::create_directories(dir);
  for (const char* version : {"0200", "0100"}) {
    TMovieObjectBDMV m;
    m.FTypeIndicator2 = version;
    FillMovieObjects(m);
    const std::string path = (dir / "MovieObject.bdmv").string();
    ASSERT_EQ(m.Save(path), 0);

    auto* lib = reinterpret_cast<TLibObjects*>(bd_read_mobj(path.c_str()));
    ASSERT_NE(lib, nullptr) << version;
    const THDMovieObjectsCollection& list = m.FblkMovieObjects.MovieObjects;
    // The counts must agree before the loop, since lib->objects is indexed by our count; the
    // command counts are asserted for the same reason.
    ASSERT_EQ(lib->num_objects, list.Count());
    int commands = 0;
    for (int i = 0; i < list.Count(); ++i) {
      const TMovieObject* mo = list.Items(i);
      const TLibObject& o = lib->objects[i];
      EXPECT_EQ(o.resume_intention_flag, mo->TerminalInfo.ResumeIntentionFlag);
      EXPECT_EQ(o.menu_call_mask, mo->TerminalInfo.MenuCallMask);
      EXPECT_EQ(o.title_search_mask, mo->TerminalInfo.TitleSearchMask);
      ASSERT_EQ(o.num_cmds, mo->NavigationCommand.Count());
      for (int k = 0; k < o.num_cmds; ++k, ++commands) {
        const TNavigationCommand* c = mo->NavigationCommand.Items(k);
        const TLibCmd& l = o.cmds[k];
        // Puts the command's own text into a failure message, so a wrong bit field can be traced
        // to its command.
        SCOPED_TRACE(c->Output());
        EXPECT_EQ(l.insn.op_cnt, c->FOperandcount);
        EXPECT_EQ(l.insn.grp, c->FCommandGroup);
        EXPECT_EQ(l.insn.sub_grp, c->FCommandSubGroup);
        EXPECT_EQ(l.insn.imm_op1, c->FIFlagForOperand1);
        EXPECT_EQ(l.insn.imm_op2, c->FIFlagForOperand2);
        EXPECT_EQ(l.insn.branch_opt, c->FBranchOption);
        EXPECT_EQ(l.insn.cmp_opt, c->FCompareOption);
        EXPECT_EQ(l.insn.set_opt, c->FSetOption);
        EXPECT_EQ(l.dst, c->DstWord());
        EXPECT_EQ(l.src, c->SrcWord());
      }
    }
    // 3 + 2 + 2 + 0 commands. The total proves that the inner loop really ran, as two empty lists
    // would also agree with each other.
    EXPECT_EQ(commands, 7);
    bd_free_mobj(reinterpret_cast<mobj_objects*>(lib));
  }
}

// A disc folder holding our index and movie objects in the Blu-ray or the AVCHD naming.
fs::path MakeDisc(const std::string& name, bool avchd, const std::vector<TTitle>& titles) {
  // The old folder is removed first, so libbluray cannot pick up files from an earlier run. The
  // playlist, clip and stream folders are created but stay empty.
  const fs::path root = fs::temp_directory_path() / name;
  fs::remove_all(root);
  fs::create_directories(root / "BDMV" / "PLAYLIST");
  fs::create_directories(root / "BDMV" / "CLIPINF");
  fs::create_directories(root / "BDMV" / "STREAM");
  THdIndex index;
  index.FTypeIndicator2 = avchd ? "0100" : "0200";
  FillIndex(index, titles);
  // Only the AVCHD form gets the extension block, with a disc name, a recording time and one
  // playlist entry per title. The fixed prefix of four zeros gives five-digit names for up to ten
  // titles: index 3 becomes 00003.
  if (avchd) {
    TblkIndexExtensionData* idex = index.FIndexExtensionData.AddBlock();
    idex->blkUIAppInfoAVCHD.AVCHDName = "Holiday";
    idex->blkUIAppInfoAVCHD.RecordTimeAndDate.fromDate(EncodeDateTime(2012, 4, 24, 13, 5, 9, 0));
    for (size_t i = 0; i < titles.size(); ++i)
      idex->blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit("0000" + std::to_string(i), 1,
                                                                  static_cast<uint16_t>(i));
  }
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a path.
  EXPECT_EQ(index.Save((root / "BDMV" / (avchd ? "INDEX.BDM" : "index.bdmv")).string()), 0);
  TMovieObjectBDMV m;
  m.FTypeIndicator2 = index.FTypeIndicator2;
  FillMovieObjects(m);
  EXPECT_EQ(m.Save((root / "BDMV" / (avchd ? "MOVIEOBJ.BDM" : "MovieObject.bdmv")).string()), 0);
  return root;
}

// libbluray's disc information as text, one line per fact. It is read in a child process:
// for BD-J titles libbluray starts looking for a Java VM and loads it, and what the VM
// allocates is never freed; the child leaves with _exit, so this process's leak check sees
// none of it.
std::string DiscInfoText(const fs::path& root) {
  // The child builds the text and sends it through the pipe, and the parent collects it. Should
  // the pipe fail, the returned words cannot match the expected text, so the test fails.
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text;
    // If the disc does not open, the text stays empty and the parent returns an empty string.
    if (BLURAY* bd = bd_open(root.c_str(), nullptr)) {
      const BLURAY_DISC_INFO* info = bd_get_disc_info(bd);
      text = "detected " + std::to_string(info->bluray_detected) + "\nhdmv " +
             std::to_string(info->num_hdmv_titles) + "\nbdj " + std::to_string(info->num_bdj_titles) + "\n";
      // A missing title gives the word none instead of being dereferenced, so an index without a
      // first playback or top menu shows as a differing line.
      auto line = [&](const char* what, const BLURAY_TITLE* t) {
        text += std::string(what) +
                (t ? " bdj " + std::to_string(t->bdj) + " id " + std::to_string(t->id_ref) + " interactive " +
                         std::to_string(t->interactive) + " accessible " + std::to_string(t->accessible) +
                         " hidden " + std::to_string(t->hidden)
                   : std::string(" none")) +
                "\n";
      };
      line("first", info->first_play);
      line("top", info->top_menu);
      // Title numbers start at 1, so the loop includes num_titles itself: four titles are read at
      // 1 to 4.
      for (uint32_t i = 1; i <= info->num_titles; ++i) line("title", info->titles[i]);
      bd_close(bd);
    }
    const ssize_t written = write(fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The parent has to close its copy of the write end. While it stays open, read would never
  // report the end of the data and the loop below would hang.
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // The child is waited for after the pipe is drained; in the other order, a child blocked on a
  // full pipe and a waiting parent would hold each other up.
  waitpid(pid, &status, 0);
  return text;
}

TEST_F(LibblurayReadsOurFiles, IndexTitlesInBothForms) {
  // The rows cover every access value and every playback type from 0 to 3, two titles for each
  // object kind. The third, for instance, is BD-J object 5, interactive, not accessible but not
  // hidden.
  const std::vector<TTitle> titles = {{false, 0, 0, 2}, {false, 3, 1, 0}, {true, 1, 3, 5}, {true, 2, 2, 7}};
  // What libbluray must see: our first playback (movie object 3), top menu (1) and titles,
  // interactive for playback types 1 and 3, hidden and not accessible by the access bits.
  std::string expected = "detected 1\nhdmv 2\nbdj 2\n";
  expected += "first bdj 0 id 3 interactive 0 accessible 1 hidden 0\n";
  expected += "top bdj 0 id 1 interactive 1 accessible 1 hidden 0\n";
  for (const TTitle& t : titles)
    expected += "title bdj " + std::to_string(t.bdj) + " id " + std::to_string(t.id) + " interactive " +
                std::to_string(t.playback == 1 || t.playback == 3) + " accessible " +
                std::to_string((t.access & 1) == 0) + " hidden " + std::to_string((t.access & 2) != 0) + "\n";

  // Both forms are held to the same expected text: the naming and the extension must not change
  // what libbluray reports about titles.
  for (bool avchd : {false, true}) {
    SCOPED_TRACE(avchd ? "AVCHD" : "Blu-ray");
    const fs::path root = MakeDisc(avchd ? "libbluray_avchd" : "libbluray_bd", avchd, titles);
    EXPECT_EQ(DiscInfoText(root), expected);

    const std::string printed = BdInfo(root);
    // The searches are literal, so the spaces before each colon must match the column layout
    // bd_info prints.
    EXPECT_NE(printed.find("First Play supported: yes"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Top menu supported  : yes"), std::string::npos) << printed;
    EXPECT_NE(printed.find("HDMV titles         : 2"), std::string::npos) << printed;
    EXPECT_NE(printed.find("BD-J titles         : 2"), std::string::npos) << printed;

    // And our reader gives back what libbluray saw; the AVCHD index carries its extension.
    THdIndex back;
    const uint16_t result = back.Load((root / "BDMV" / (avchd ? "INDEX.BDM" : "index.bdmv")).string());
    // Without an extension our reader returns hdrIndexNoExtension, yet the titles are loaded, as
    // the count on the next line checks. For the Blu-ray form this result is the expected one.
    EXPECT_EQ(result, avchd ? hdrOk : hdrIndexNoExtension);
    EXPECT_EQ(back.FblkIndexes.MovieTitle.Count(), static_cast<int>(titles.size()));
    if (avchd) {
      EXPECT_EQ(back.FIndexExtensionData.blkindexExtensionData.Items(0)->blkUIAppInfoAVCHD.AVCHDName,
                "Holiday");
    }
  }
}

TEST_F(LibblurayReadsOurFiles, DiscLibraryMetadataAgrees) {
  const fs::path root = MakeDisc("libbluray_meta", false, {{false, 0, 0, 2}});
  const fs::path dl = root / "BDMV" / "META" / "DL";
  fs::create_directories(dl);
  // The pictures hold only a short word; the test compares their names and number, not their
  // content.
  for (const char* name : {"thumb_s.jpg", "thumb_l.jpg"}) std::ofstream(dl / name) << "jpeg";
  struct Meta {
    const char* language;
    const char* title;
    std::vector<const char*> thumbnails;
  };
  // The English title holds an escaped ampersand, which the readers must turn into a plain one,
  // and the French title holds two-byte UTF-8 letters. Two thumbnails against one also help to
  // tell the files apart.
  const Meta metas[] = {
      {"eng", "Summer &amp; Winter", {"thumb_s.jpg", "thumb_l.jpg"}},
      {"fra", "L\xC3\xA9t\xC3\xA9 et l'hiver", {"thumb_l.jpg"}},
  };
  for (const Meta& m : metas) {
    // The stream is closed at the end of each round, so both files are complete on disk before
    // anything reads them.
    std::ofstream xml(dl / (std::string("bdmt_") + m.language + ".xml"));
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<disclib xmlns=\"urn:BDA:bdmv;disclib\" xmlns:di=\"urn:BDA:bdmv;discinfo\">\n"
        << " <di:discinfo>\n  <di:title><di:name>" << m.title
        << "</di:name></di:title>\n  <di:description>\n";
    for (const char* t : m.thumbnails) xml << "   <di:thumbnail href=\"" << t << "\" size=\"416x240\"/>\n";
    xml << "  </di:description>\n </di:discinfo>\n</disclib>\n";
  }

  for (const Meta& m : metas) {
    SCOPED_TRACE(m.language);
    BLURAY* bd = bd_open(root.c_str(), nullptr);
    ASSERT_NE(bd, nullptr);
    // The menu language has to be set before the metadata is asked for, because libbluray chooses
    // among the bdmt files by it. The disc is opened anew for each language.
    ASSERT_TRUE(bd_set_player_setting_str(bd, BLURAY_PLAYER_SETTING_MENU_LANG, m.language));
    // The metadata belongs to the open disc, so all comparisons come before bd_close.
    const META_DL* lib = bd_get_meta(bd);
    ASSERT_NE(lib, nullptr);

    const std::string file = (dl / (std::string("bdmt_") + m.language + ".xml")).string();
    auto stream = TZelFileStream::Create_to_read(file);
    ASSERT_NE(stream, nullptr);
    THdBdmT ours;
    EXPECT_TRUE(ours.Load(stream.get(), file));
    EXPECT_EQ(ours.Language(), lib->language_code);
    EXPECT_EQ(ours.Title(), lib->di_name);
    ASSERT_EQ(ours.Thumbnails().Count(), lib->thumb_count);
    // Only the file names are compared, since each reader may put its own folder in front of them.
    // The order must agree as well.
    for (int i = 0; i < ours.Thumbnails().Count(); ++i)
      EXPECT_EQ(fs::path(ours.Thumbnails()[i]).filename().string(),
                fs::path(lib->thumbnails[i].path).filename().string());
    bd_close(bd);
  }
  // bd_info shows the English file, the default menu language.
  const std::string printed = BdInfo(root);
  EXPECT_NE(printed.find("Disc name           : Summer & Winter"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Thumbnail count     : 2"), std::string::npos) << printed;
}

// A whole disc: ffmpeg's clip under our clip information and playlist, and our index and
// movie objects, whose first playback jumps to title 1, which plays playlist 00000. libbluray's
// navigation runs our movie objects and must arrive at that title and playlist.
TEST_F(LibblurayReadsOurFiles, NavigationRunsOurMovieObjectsToThePlaylist) {
  const fs::path dir = fs::temp_directory_path() / "libbluray_navigation";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path clip = dir / "00001.ts";
  ASSERT_TRUE(test::MakeClip(clip, 2)) << "ffmpeg must be installed";
  const std::vector<test::TClipFacts> clips = {test::ProbeClip(clip, "00001", "eng")};

  for (bool avchd : {false, true}) {
    SCOPED_TRACE(avchd ? "AVCHD" : "Blu-ray");
    const fs::path root = dir / (avchd ? "avchd" : "bluray");
    // WriteDisc returns the path of the index for the chosen form, and our index is saved there.
    const std::string indexPath = test::WriteDisc(root, clips, "00000", avchd);
    THdIndex index;
    index.FTypeIndicator2 = avchd ? "0100" : "0200";
    FillIndex(index, {{false, 0, 0, 2}});
    // The cast relies on FillIndex having stored exactly this class. Only objects 0 to 2 exist on
    // this disc, so the first playback is moved from 3 to object 0, which holds the jump.
    auto* first = static_cast<TFirstPlayBackTitleType1*>(index.FblkIndexes.FirstPlayBackTitle.get());
    first->FirstPlayBackMObjIDRef = 0;
    ASSERT_EQ(index.Save(indexPath), 0);
    TMovieObjectBDMV m;
    m.FTypeIndicator2 = index.FTypeIndicator2;
    THDMovieObjectsCollection& objects = m.FblkMovieObjects.MovieObjects;
    // The order of these three calls is the numbering the index refers to: 0 is the first
    // playback, 1 the top menu and 2 the title.
    objects.AddItem()->NavigationCommand.AddCommand(uint16_t{17}, NewImmediateOperand(1),
                                                    nullptr);  // jump title 1
    objects.AddItem()->NavigationCommand.AddCommand(uint16_t{32}, NewImmediateOperand(0),
                                                    nullptr);  // top menu
    objects.AddItem()->NavigationCommand.AddCommand(uint16_t{32}, NewImmediateOperand(0),
                                                    nullptr);  // title 1
    ASSERT_EQ(m.Save((root / "BDMV" / (avchd ? "MOVIEOBJ.BDM" : "MovieObject.bdmv")).string()), 0);

    BLURAY* bd = bd_open(root.c_str(), nullptr);
    ASSERT_NE(bd, nullptr);
    ASSERT_EQ(bd_get_disc_info(bd)->num_titles, 1u);
    ASSERT_TRUE(bd_play(bd));
    // Minus one means that no such event has come yet; zero cannot serve, being the number of the
    // playlist the test waits for.
    int title = -1, playlist = -1;
    std::vector<unsigned char> buf(6144);
    // Reading drives the navigation. The limit of 200 reads ends the test when the playlist is
    // never reached, and the checks below then fail on the value of -1.
    for (int i = 0; i < 200 && playlist < 0; ++i) {
      BD_EVENT ev{};
      if (bd_read_ext(bd, buf.data(), static_cast<int>(buf.size()), &ev) < 0) break;
      // A read hands over one event, and the inner loop then takes the rest of the queue. When
      // bd_get_event has nothing more, the event is set to BD_EVENT_NONE so that the loop ends.
      for (; ev.event != BD_EVENT_NONE; bd_get_event(bd, &ev) ? void() : void(ev.event = BD_EVENT_NONE)) {
        // A later title event replaces an earlier one, so the value checked is the last title
        // reported by the time the playlist is found.
        if (ev.event == BD_EVENT_TITLE) title = static_cast<int>(ev.param);
        if (ev.event == BD_EVENT_PLAYLIST) playlist = static_cast<int>(ev.param);
      }
    }
    EXPECT_EQ(title, 1);
    EXPECT_EQ(playlist, 0);
    bd_close(bd);
  }
  // A failed ASSERT returns before this line and leaves the files for inspection; the removal at
  // the start of the test clears them on the next run.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
