#pragma once
// One libass track: the styles and events of one text subtitle stream. The media input feeds
// it every decoded subtitle (plain text becomes an event of the default style, SSA/ASS lines
// go in as they are); the playback engine renders it at the playback time into a BGRA
// picture, or blends its images straight into a 32-bit surface; the user-interface thread
// applies the user's text style as ASS style overrides.
//
// Every operation holds the track's lock, then the library lock (never the other way round),
// so decoding, pulse and user-interface threads may call at once. A picture returned by
// render_zel stays valid until the next render of the same track.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ass/ass.h>

#include "foundation/rtl/rect.h"
#include "foundation/rtl/string_list.h"
#include "picture/zel_picture.h"
#include "subtitles/ass_limits.h"

namespace zel {

class Tass_lib;
class Tass_renderer;

class Tass_track {
 public:
  // Wraps atrack (owned from now on), or a new track of the library when it is nullptr.
  explicit Tass_track(Tass_lib& alib, ASS_Track* atrack = nullptr);
  ~Tass_track();
  Tass_track(const Tass_track&) = delete;
  Tass_track& operator=(const Tass_track&) = delete;

  ASS_Track* track() const { return ftrack; }
  // 2, 3, 4 scale the default style's font size by 1.3, 1.4, 1.5.
  int subtitle_autoscale() const;
  void Setsubtitle_autoscale(int value);
  // 0, or the numpad alignment 1 to 9 forced on plain-text events.
  int alignment() const;
  void Setalignment(int value);
  int nb_styles() const;
  // The styles the track brought (or was given), without libass's own default.
  int own_styles() const;
  // The Windows code page of plain-text events (0: UTF-8), set by prepare_srt.
  uint32_t code_page() const;

  // Sets the track up for plain-text events arriving in a code page (0: UTF-8).
  void prepare_srt(uint32_t encoding);
  // The script header of an SSA/ASS stream (script info, styles, event format).
  void process_extradata(const char* data, int size);
  // One plain-text event; times in milliseconds. Line breaks become "\N"; text that is not
  // UTF-8 is converted once from the track's code page. A repeat of an event is dropped.
  void process_text(std::string_view text, int32_t start_ms, int32_t duration_ms);
  // One "Dialogue:" line of the track's event format, never converted. Repeats are dropped.
  void process_data(std::string_view dialogue);
  // The track's settings (index < 0) and the script's style blocks as name=value lines; the
  // number of the script's styles. An index counts the script's styles only.
  int get_styles(TStringList& list, int index);
  // Hands the overrides to the library (when not nullptr) and applies the library's overrides
  // to this track; the next render shows them.
  void apply_overrides(const TStringList* style_overrides);

  // The events shown at timestamp (seconds) as a premultiplied BGRA picture and its place in
  // the frame, or nullptr when nothing is shown. changed: the picture was painted anew.
  const TZelPicture* render_zel(bool& changed, Tass_renderer* renderer, TRect& dest_r, double timestamp);
  // Renders into libass's image list only, for build_surface; true when there are images.
  bool Pre_renderD3D(bool& changed, Tass_renderer* renderer, double timestamp);
  // Blends the images of the last Pre_renderD3D into a 32-bit surface of the frame's size:
  // premultiplied B, G, R, A bytes, or with YUVA the colour as Cr, Cb, Y (BT.601, full
  // range). False without images or data.
  bool build_surface(uint8_t* data, int stride, bool YUVA);

 private:
  // What a hand-over to libass brings, which decides what of the track is bounded after it.
  enum class TAssIngest {
    kHeader,      // script header text: styles, the play resolution, even events; all bounded
    kChunk,       // one event of the track's event format, with its times; the new one bounded
    kData,        // stream lines, even a header's; what they added bounded
    kForceStyle,  // the library's style overrides applied to every style; all styles bounded
  };
  // The one way anything reaches libass's track: hands data (copied, as libass may change it
  // while reading) to libass by kind, then brings what it added or changed within bounds before
  // anything renders it.
  void ingest_locked(TAssIngest kind, std::string data = {}, long long start_ms = 0,
                     long long duration_ms = 0);
  bool has_style_locked() const;
  void add_default_style_locked();
  void provide_style_families_locked();
  void prepare_render_locked(Tass_renderer& renderer, bool& force_repaint);
  // The style libass draws an event of this style name with (an index into the styles).
  int style_index_locked(std::string_view name) const;
  // Appends the styles an event can be drawn with: its own and those its "\r" tags name. Each
  // goes through the redirect of families no font answers before libass sees it.
  void reached_styles_locked(const ASS_Event& e, std::vector<int>& styles) const;
  // The sizes an event of the style index is read with.
  TAssTextStyles text_styles_locked(int style) const;
  // ass_render_frame within the budget of one picture (kMaxAssPictureArea, kMaxAssPictureText,
  // kMaxAssPictureEvents): when lines shown at ms are past it, or their styles or "\fn" tags
  // name families no font answers, libass is handed the picture's own view of the track.
  ASS_Image* render_frame_locked(Tass_renderer& renderer, long long ms, int& detect);
  bool is_duplicate_locked(int64_t start, int64_t duration, std::string_view text) const;
  // Brings styles and event texts within what libass draws in bounded time and memory: the
  // styles from first_style and the events from first_event on, or all of them when the play
  // resolution they were bounded by changed.
  void clamp_locked(int first_style, int first_event);
  // Keeps the lookups of styles by name and of events by their times and text in step with
  // the styles from first_style and the events from first_event on.
  void index_locked(int first_style, int first_event);

  Tass_lib& Flib;           // not owned
  ASS_Track* ftrack;        // owned: ass_free_track
  int Fbuiltin_styles = 0;  // libass's own default style of a new track
  int Fsubtitle_autoscale = 1;
  int Falignment = 0;
  uint32_t Fcode_page = 0;   // plain-text events arrive in it; 0 = UTF-8
  int Fnext_read_order = 0;  // unique read order of plain-text events
  mutable std::recursive_mutex Fcs;
  TZelPicture FBmp;                         // BGRA of the last render, reused while its size fits
  TRect Frect;                              // where FBmp lies in the frame
  ASS_Image* Fass_img = nullptr;            // the last render's images (owned by libass)
  int Fframe_width = 0, Fframe_height = 0;  // of the last Pre_renderD3D
  bool Foverride_applied = false;
  TAssPlayRes Fclamped_res{0, 0};    // the play resolution styles and events were bounded by
  bool Fclamp_logged = false;        // the one log line of bounded values was written
  bool Fpicture_cut_logged = false;  // the one log line of events left out of a picture was written
  // A picture whose lines are past its budget is drawn from a view of the track: its header,
  // styles and the drawn events' records shared with ftrack (owned there), and only those
  // events listed. libass draws every event of a track shown at the time; ftrack's own records
  // stay as they came. Kept as long as ftrack, as the renderer keeps the last track it drew.
  ASS_Track Fpicture_view{};
  std::vector<ASS_Event>
      Fpicture_events;  // copies of ftrack's records; their texts ftrack's or Fpicture_texts'
  // The view's styles when some name a family no font answers: copies of ftrack's, those
  // families replaced by the renderer's default one, which libass draws them with anyway.
  // libass opens a font of its own for every family name it is given.
  std::vector<ASS_Style> Fpicture_styles;
  std::string Fpicture_family;  // the default family the view's styles point to
  // The drawn events' texts whose "\fn" families no font answers, those written as the
  // renderer's default family (empty for a text left as it is): the view's records point to them.
  std::vector<std::string> Fpicture_texts;

  // Lookups kept by index_locked, so that no event walks every style or every other event.
  TAssGlyphSize Freset_size;                          // the largest values of all styles
  std::unordered_map<std::string, int> Fstyle_index;  // the last style of a name
  std::unordered_multimap<size_t, int> Fevent_index;  // events by a hash of times and text
};

}  // namespace zel
