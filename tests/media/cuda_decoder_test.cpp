// The hardware decoders against a fake driver and video parser: card choice, the memory check,
// the context lock around every decoder call, "avcC" streams fed as start-code units, frame
// times, resolution changes, release on close, and the hand-over to FFmpeg's decoders. On this
// machine (and in CI) there is no driver: the last tests show what a user without one gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/component_registry.h"
#include "ffmpeg/decoder.h"
#include "media/cuda_api.h"
#include "media/cuda_gpus.h"
#include "media/cuda_video_decoder.h"
#include "support/media_test_support.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace zel::test;

// A driver failure for the fakes to return; it only has to differ from CUDA_SUCCESS.
constexpr CUresult kFail = 999;

// ---- The fake driver --------------------------------------------------------------------------

struct TFakeCard {
  // The defaults describe a card that passes the memory check, so a test overrides just the
  // property it is about.
  int major = 3, minor = 0;
  int procs = 10;
  int clock = 1'000'000;  // kHz
  size_t free_bytes = 1'000'000'000;
  std::string name = "Fake card";
  // When false, cuDeviceGet fails for this card, although the card is still counted by
  // cuDeviceGetCount.
  bool answers = true;
};

// Pictures of the fake stream: each packet is one start-code unit "00 00 00 01 D F S", D its
// display number, F its flags (1 reference, 2 intra), S its size code (0: 320x240, 1: 640x480).
struct TFakeGpu {
  std::vector<TFakeCard> cards;
  // Contexts, locks, decoders and parsers draw from this one counter, so no two share a value. It
  // starts at 1 because 0 means "none" in `current` and would be a null handle.
  intptr_t next_handle = 1;
  std::map<intptr_t, int> contexts;    // context -> device
  std::map<intptr_t, intptr_t> locks;  // lock -> context
  intptr_t current = 0;                // the calling thread's context
  bool lock_held = false;
  int calls_outside_lock = 0;  // decoder calls made without the context lock
  int decoders_alive = 0;
  // Appended to on each create and not shortened on destroy, so tests compare sizes before and
  // after. The last entry also gives cuvidMapVideoFrame its frame size.
  std::vector<CUVIDDECODECREATEINFO> created;
  int parsers_alive = 0;
  // The callbacks and user pointer of the latest parser. There is one slot, so a test must not
  // feed two parsers in turn.
  CUVIDPARSERPARAMS parser{};
  bool pictures = true;  // false: the parser only records units
  std::vector<std::vector<uint8_t>> units;
  // -1 matches no size code, so the first unit triggers the sequence callback.
  int size_code = -1;
  // Ordered by display number: the end-of-stream branch relies on begin() being the earliest
  // waiting picture.
  std::map<int, int> pending;         // display number -> picture index
  std::map<int, int> shown_of_index;  // picture index -> display number
  // The display number that must arrive next. Pictures above it wait in `pending` until the gap is
  // filled.
  int next_display = 0;
  int next_index = 0;
  // Memory behind the mapped frame. Its address doubles as the device pointer, and each map call
  // overwrites it.
  std::vector<uint8_t> surface;
};

// Global because the driver entries are plain function pointers made from lambdas without
// captures, which have no other way to reach the state. SetUp replaces it before each test.
TFakeGpu g;

void* Handle(intptr_t h) {
  return reinterpret_cast<void*>(h);
}
intptr_t Id(const void* p) {
  return reinterpret_cast<intptr_t>(p);
}

// Counts instead of failing on the spot, so a test can check a whole session with one expectation
// that the count is 0.
void CheckLock() {
  if (!g.lock_held) ++g.calls_outside_lock;
}

// `display` must be in `pending`. The index-to-number link is stored before the callback runs,
// because mapping the frame looks it up to paint the luma. The timestamp passed on is 0 for each
// picture, so frame times have to come from the packets.
void Display(int display) {
  const int index = g.pending[display];
  g.pending.erase(display);
  g.shown_of_index[index] = display;
  CUVIDPARSERDISPINFO info{index, 1, 0, 0, 0};
  g.parser.pfnDisplayPicture(g.parser.pUserData, &info);
}

// Shows the unbroken run starting at next_display. With 3 waiting and next_display at 2, the
// arrival of 2 shows 2 and then 3; the arrival of 4 instead would show nothing.
void ShowReady() {
  while (g.pending.count(g.next_display)) Display(g.next_display++);
}

// Splits start-code data (3- or 4-byte codes) into units.
std::vector<std::vector<uint8_t>> SplitUnits(const uint8_t* p, size_t n) {
  // For 00 00 00 01 65 00 00 00 01 41 the units start at offsets 4 and 9. The first would end at 9
  // - 3 = 6, but byte 5 is the extra zero of a 4-byte code, so it ends at 5 and the units are {65}
  // and {41}.
  std::vector<std::vector<uint8_t>> out;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); ++k) {
    // The last unit runs to the end of the data and keeps a trailing zero. The fake stream needs
    // this, as its size code 0 is the last byte of a packet.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
    if (k + 1 < starts.size() && end > starts[k] && p[end - 1] == 0) --end;  // a 4-byte code
    out.emplace_back(p + starts[k], p + end);
  }
  return out;
}

CUresult FakeParse(CUvideoparser, CUVIDSOURCEDATAPACKET* packet) {
  // End of stream shows the waiting pictures in display order, gaps or not, and restarts the
  // numbering at 0. The payload is not looked at. The size code is kept, so the same size
  // afterwards brings no new sequence callback.
  if (packet->flags & CUVID_PKT_ENDOFSTREAM) {
    while (!g.pending.empty()) Display(g.pending.begin()->first);
    g.next_display = 0;
    return CUDA_SUCCESS;
  }
  for (auto& unit : SplitUnits(packet->payload, packet->payload_size)) {
    g.units.push_back(unit);
    // With `pictures` off the units may be real H.264, which must not be read as D, F and S.
    if (!g.pictures) continue;
    if (unit.size() < 3) return kFail;
    // The sequence callback comes before the picture that has the new size, so the decoder under
    // test can reopen itself in time to decode it.
    if (unit[2] != g.size_code) {
      g.size_code = unit[2];
      CUVIDEOFORMAT f{};
      f.codec = CUDA_CODEC_H264;
      f.frame_rate = {25, 1};
      f.progressive_sequence = 1;
      f.coded_width = g.size_code ? 640 : 320;
      f.coded_height = g.size_code ? 480 : 240;
      f.display_area = {0, 0, int(f.coded_width), int(f.coded_height)};
      f.chroma_format = CUDA_CHROMA_420;
      f.display_aspect_ratio = {4, 3};
      // A zero return from a callback means failure and ends the packet there.
      if (!g.parser.pfnSequenceCallback(g.parser.pUserData, &f)) return kFail;
    }
    CUVIDPICPARAMS pic{};
    // Indices run 0 to 19 and wrap, which fits the 20 decode surfaces the resolution test expects
    // the decoder to ask for.
    pic.CurrPicIdx = g.next_index++ % 20;
    pic.ref_pic_flag = unit[1] & 1;
    pic.intra_pic_flag = (unit[1] & 2) != 0;
    if (!g.parser.pfnDecodePicture(g.parser.pUserData, &pic)) return kFail;
    // The picture waits for display only after its decode callback succeeded. ShowReady then may
    // show none, one or several pictures for this single packet.
    g.pending[unit[0]] = pic.CurrPicIdx;
    ShowReady();
  }
  return CUDA_SUCCESS;
}

void InstallFakes() {
  // Starts from a fresh table, so no entry loaded from a real driver stays behind among the fakes.
  TCudaApi& a = cuda_api();
  a = TCudaApi{};
  TCudaDriverApi& cu = a.cu;
  cu.cuInit = [](unsigned) { return CUDA_SUCCESS; };
  cu.cuDeviceGetCount = [](int* n) {
    *n = int(g.cards.size());
    return CUDA_SUCCESS;
  };
  cu.cuDriverGetVersion = [](int* v) {
    *v = 12000;
    return CUDA_SUCCESS;
  };
  // The ordinal is written even for a silent card, so the return code is the sole sign of failure.
  cu.cuDeviceGet = [](CUdevice* d, int i) {
    *d = i;
    return g.cards[size_t(i)].answers ? CUDA_SUCCESS : kFail;
  };
  cu.cuDeviceComputeCapability = [](int* major, int* minor, CUdevice d) {
    *major = g.cards[size_t(d)].major;
    *minor = g.cards[size_t(d)].minor;
    return CUDA_SUCCESS;
  };
  // Attributes other than the processor count and the clock rate all read as 256.
  cu.cuDeviceGetAttribute = [](int* v, int which, CUdevice d) {
    const TFakeCard& c = g.cards[size_t(d)];
    *v = which == CU_ATTR_MULTIPROCESSOR_COUNT ? c.procs : which == CU_ATTR_CLOCK_RATE ? c.clock : 256;
    return CUDA_SUCCESS;
  };
  cu.cuDeviceGetName = [](char* name, int n, CUdevice d) {
    std::snprintf(name, size_t(n), "%s", g.cards[size_t(d)].name.c_str());
    return CUDA_SUCCESS;
  };
  cu.cuDeviceTotalMem = [](size_t* bytes, CUdevice) {
    *bytes = size_t(4) << 30;
    return CUDA_SUCCESS;
  };
  // As in the real driver, a new context becomes current on the calling thread.
  cu.cuCtxCreate = [](CUcontext* c, unsigned, CUdevice d) {
    const intptr_t h = g.next_handle++;
    g.contexts[h] = d;
    g.current = h;
    *c = static_cast<CUcontext>(Handle(h));
    return CUDA_SUCCESS;
  };
  // One slot stands in for the driver's context stack: popping leaves no context current instead
  // of bringing back an earlier one.
  cu.cuCtxPopCurrent = [](CUcontext* c) {
    *c = static_cast<CUcontext>(Handle(g.current));
    g.current = 0;
    return CUDA_SUCCESS;
  };
  // Destroying an unknown context, or the same one twice, fails because erase then removes
  // nothing.
  cu.cuCtxDestroy = [](CUcontext c) {
    if (g.current == Id(c)) g.current = 0;
    return g.contexts.erase(Id(c)) ? CUDA_SUCCESS : kFail;
  };
  cu.cuMemGetInfo = [](size_t* free_bytes, size_t* total) {
    if (!g.contexts.count(g.current)) return kFail;  // needs a current context
    *free_bytes = g.cards[size_t(g.contexts[g.current])].free_bytes;
    *total = size_t(4) << 30;
    return CUDA_SUCCESS;
  };
  // Accepts a copy only from the start of the mapped surface and within its size, so a wrong frame
  // address or a size computed from the wrong pitch shows up as a failed copy.
  cu.cuMemcpyDtoH = [](void* dst, CUdeviceptr src, size_t n) {
    if (src != CUdeviceptr(Id(g.surface.data())) || n > g.surface.size()) return kFail;
    std::memcpy(dst, g.surface.data(), n);
    return CUDA_SUCCESS;
  };
  cu.loaded = true;

  TCuvidApi& v = a.cuvid;
  v.cuvidCtxLockCreate = [](CUvideoctxlock* l, CUcontext c) {
    const intptr_t h = g.next_handle++;
    // The lock remembers its context, so that taking it can make that context current.
    g.locks[h] = Id(c);
    *l = static_cast<CUvideoctxlock>(Handle(h));
    return CUDA_SUCCESS;
  };
  v.cuvidCtxLockDestroy = [](CUvideoctxlock l) { return g.locks.erase(Id(l)) ? CUDA_SUCCESS : kFail; };
  v.cuvidCtxLock = [](CUvideoctxlock l, unsigned) {
    // Taking a lock that is already held fails, so nested locking in the code under test is
    // caught. The fake has one held flag for all locks.
    if (!g.locks.count(Id(l)) || g.lock_held) return kFail;
    g.lock_held = true;
    g.current = g.locks[Id(l)];
    return CUDA_SUCCESS;
  };
  // Unlocking leaves no context current, so code that asks for free memory after the unlock gets
  // kFail.
  v.cuvidCtxUnlock = [](CUvideoctxlock, unsigned) {
    g.lock_held = false;
    g.current = 0;
    return CUDA_SUCCESS;
  };
  v.cuvidCreateDecoder = [](CUvideodecoder* d, CUVIDDECODECREATEINFO* info) {
    CheckLock();
    g.created.push_back(*info);
    ++g.decoders_alive;
    *d = Handle(g.next_handle++);
    return CUDA_SUCCESS;
  };
  v.cuvidDestroyDecoder = [](CUvideodecoder) {
    CheckLock();
    --g.decoders_alive;
    return CUDA_SUCCESS;
  };
  v.cuvidDecodePicture = [](CUvideodecoder, CUVIDPICPARAMS*) {
    CheckLock();
    return CUDA_SUCCESS;
  };
  // Builds an NV12 frame for the most recently created decoder, so one decoder at a time is
  // assumed. The pitch is the width rounded up to 64: 320 stays 320, 350 would become 384. At
  // 320x240 the surface is 320 * 240 * 3 / 2 = 115,200 bytes, the first 76,800 of them luma.
  v.cuvidMapVideoFrame = [](CUvideodecoder, int index, CUdeviceptr* frame, unsigned* pitch,
                            CUVIDPROCPARAMS*) {
    CheckLock();
    const CUVIDDECODECREATEINFO& info = g.created.back();
    const unsigned w = unsigned(info.ulTargetWidth), h = unsigned(info.ulTargetHeight);
    *pitch = (w + 63) / 64 * 64;
    g.surface.assign(size_t(*pitch) * h * 3 / 2, 0);
    // The luma is filled with the display number, which lets a test tell from one pixel which
    // picture it received.
    std::fill(g.surface.begin(), g.surface.begin() + long(*pitch * h), uint8_t(g.shown_of_index[index]));
    // The interleaved chroma pairs hold 100 and 200. The values differ so that swapped or unsplit
    // planes are noticed.
    for (size_t i = size_t(*pitch) * h; i + 1 < g.surface.size(); i += 2) {
      g.surface[i] = 100;
      g.surface[i + 1] = 200;
    }
    *frame = CUdeviceptr(Id(g.surface.data()));
    return CUDA_SUCCESS;
  };
  v.cuvidUnmapVideoFrame = [](CUvideodecoder, CUdeviceptr) {
    CheckLock();
    return CUDA_SUCCESS;
  };
  // The parameters are copied because the callbacks are called long after this returns. Parser
  // calls are not checked for the context lock; the check covers decoder calls.
  v.cuvidCreateVideoParser = [](CUvideoparser* p, CUVIDPARSERPARAMS* params) {
    g.parser = *params;
    ++g.parsers_alive;
    *p = Handle(g.next_handle++);
    return CUDA_SUCCESS;
  };
  v.cuvidDestroyVideoParser = [](CUvideoparser) {
    --g.parsers_alive;
    return CUDA_SUCCESS;
  };
  v.cuvidParseVideoData = FakeParse;
  v.loaded = true;
}

class CudaFakeTest : public ::testing::Test {
 public:
  // The real table is saved before the fakes replace it. The card list and the remembered probe
  // result are reset after that, so nothing found with the previous table is carried into the
  // test.
  void SetUp() override {
    EnsureFFmpeg();
    g = TFakeGpu{};
    g.cards = {TFakeCard{}};
    FSaved = cuda_api();
    InstallFakes();
    TCudaGpus::Reset();
    reset_cuda_decoding_available();
  }
  // The table goes back last: whatever the switch and the resets still call then reaches the fakes
  // and not the restored entries.
  void TearDown() override {
    enable_cuda_decoders(false);
    TCudaGpus::Reset();
    reset_cuda_decoding_available();
    cuda_api() = FSaved;
  }
  // The probe on the fake cards, then the switch.
  void SwitchOn() {
    TCudaGpus::Reset();
    ASSERT_TRUE(cuda_decoding_probe());
    ASSERT_TRUE(enable_cuda_decoders(true));
  }

  TCudaApi FSaved;
};

// ---- Cards ------------------------------------------------------------------------------------

TEST_F(CudaFakeTest, CardChoice) {
  // Gives a card the four values that decide the choice: revision is major * 10000 + minor, and
  // perf is processors * clock * cores per processor.
  auto card = [](int major, int minor, int procs, int clock) {
    TFakeCard c;
    c.major = major;
    c.minor = minor;
    c.procs = procs;
    c.clock = clock;
    return c;
  };
  // Expected card indices, -1 for no card. fastest_rev_2 is the fastest card of revision 20000
  // (2.0) or higher.
  struct TCase {
    const char* what;
    std::vector<TFakeCard> cards;
    int fastest, fastest_rev_2, max_rev;
  };
  // In "revision filters" the 1.3 card has perf 100 * 1000 * 8 = 800,000 against 4 * 1000 * 32 =
  // 128,000, so it wins until 2.0 is required. The emulated device has one core per processor, yet
  // its 500,000 beats the 800 of the 1.1 card; as revision 0 it loses both other choices.
  const std::vector<TCase> cases = {
      {"equal cards keep the first", {card(2, 0, 4, 1000), card(2, 0, 4, 1000)}, 0, 0, 0},
      {"perf decides", {card(2, 0, 4, 1000), card(2, 0, 8, 1000)}, 1, 1, 1},
      {"revision filters", {card(1, 3, 100, 1000), card(2, 1, 4, 1000)}, 0, 1, 1},
      {"max revision, then perf", {card(3, 5, 2, 1000), card(3, 5, 4, 1000), card(2, 0, 50, 2000)}, 2, 2, 1},
      {"an emulated device is 0.0", {card(9999, 9999, 100, 5000), card(1, 1, 1, 100)}, 0, -1, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cards must be in place before the TCudaGpus object is made, since it takes its list from
    // the driver.
    g.cards = c.cards;
    TCudaGpus gpus;
    ASSERT_EQ(gpus.count(), int(c.cards.size()));
    // A null card, the answer when none qualifies, becomes -1 so it can be compared with the
    // table.
    auto index = [](TCuda_card* k) { return k ? k->index() : -1; };
    EXPECT_EQ(index(gpus.getfastest(0)), c.fastest);
    EXPECT_EQ(index(gpus.getfastest(20000)), c.fastest_rev_2);
    EXPECT_EQ(index(gpus.getmax_rev()), c.max_rev);
  }
  // Derived values: cores per multiprocessor by major revision, perf, the emulated device.
  g.cards = {card(0, 9, 2, 100), card(1, 1, 2, 100), card(2, 0, 2, 100), card(9999, 9999, 2, 100)};
  TCudaGpus gpus;
  EXPECT_EQ(gpus[0].core_per_proc(), 1);
  EXPECT_EQ(gpus[1].core_per_proc(), 8);
  EXPECT_EQ(gpus[2].core_per_proc(), 32);
  EXPECT_EQ(gpus[3].core_per_proc(), 1);
  EXPECT_EQ(gpus[3].revision(), 0);
  EXPECT_EQ(gpus[1].perf(), 2 * 100 * 8);
  EXPECT_FALSE(gpus[0].has_decoding());
  EXPECT_TRUE(gpus[1].has_decoding()) << "1.1 is revision 10001, the first with a video decoder";
  EXPECT_TRUE(gpus[1].has_encoding());
  EXPECT_EQ(gpus[1].name(), "Fake card");
  EXPECT_EQ(gpus.version(), 12000);
  // A device that does not answer is absent and never chosen for decoding.
  g.cards = {TFakeCard{}};
  g.cards[0].answers = false;
  // The silent card still takes a place in the list, so it can be indexed; it just reports itself
  // absent with zero cores, and its decoder test fails.
  TCudaGpus silent;
  EXPECT_FALSE(silent[0].present());
  EXPECT_EQ(silent[0].core_per_proc(), 0);
  EXPECT_FALSE(silent[0].test_decoder(CUDA_CODEC_H264, 0, 0));
}

TEST_F(CudaFakeTest, LeastUsedCardCountsOpenDecoders) {
  g.cards = {TFakeCard{}, TFakeCard{}};
  TCudaGpus gpus;
  EXPECT_EQ(gpus.getless_used(0)->index(), 0) << "a tie keeps the first";
  // The test receives the lock but does not free it. Context and lock belong to the card, and
  // close_decoder has to release both, as the last two checks show.
  CUvideoctxlock lock = nullptr;
  CUvideodecoder d = nullptr;
  ASSERT_TRUE(gpus[0].open_decoder(CUDA_CODEC_H264, 320, &lock, &d, TCuRect16{0, 0, 320, 240}, 240));
  EXPECT_EQ(gpus[0].instance_count(), 1);
  EXPECT_EQ(gpus.getless_used(0)->index(), 1);
  EXPECT_TRUE(gpus[0].close_decoder(d));
  EXPECT_EQ(gpus.getless_used(0)->index(), 0);
  EXPECT_EQ(g.contexts.size(), 0u);
  EXPECT_EQ(g.locks.size(), 0u);
}

TEST_F(CudaFakeTest, MemoryCheck) {
  EXPECT_EQ(TCuda_card::DecoderMemoryNeed(1920, 1088), 57'253'333);
  // The need for 1920x1088 is 57,253,333 bytes and the free memory must be greater than that,
  // hence the pairs one byte apart. With a reservation the limit becomes 57,253,333 + 89,391,104 =
  // 146,644,437, again exclusive.
  struct TCase {
    size_t free_bytes;
    bool reserve;
    bool opens;
  };
  const std::vector<TCase> cases = {
      {57'000'000, false, false},
      {57'253'333, false, false},  // must exceed the need
      {57'253'334, false, true},
      {57'253'333 + 89'391'104, true, false},  // 1920 x 1080 x 87296 / 2025 = 89,391,104 reserved
      {57'253'334 + 89'391'104, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    g.cards[0].free_bytes = c.free_bytes;
    // A new object for each case, so that a reservation made in one does not count in the next.
    TCudaGpus gpus;
    if (c.reserve) gpus.reserve_encoder_memory(1920, 1080);
    EXPECT_EQ(gpus[0].reserved_mem(), c.reserve ? 89'391'104 : 0);
    EXPECT_EQ(gpus[0].test_decoder(CUDA_CODEC_H264, 1920, 1088), c.opens);
    // Testing a decoder means opening one and closing it again, so a successful test must leave
    // nothing alive either.
    EXPECT_EQ(g.decoders_alive, 0);
    EXPECT_EQ(g.contexts.size(), 0u) << "a refused decoder leaves no context behind";
  }
  // The probe is the same test on the fastest card.
  g.cards[0].free_bytes = 57'000'000;
  TCudaGpus::Reset();
  EXPECT_FALSE(cuda_decoding_probe());
  g.cards[0].free_bytes = 100'000'000;
  // The remembered answer is not reset between the two probes, so CudaDecodingAvailable has to
  // report the later, successful one.
  TCudaGpus::Reset();
  EXPECT_TRUE(cuda_decoding_probe());
  EXPECT_TRUE(CudaDecodingAvailable());
}

// ---- Decoding ---------------------------------------------------------------------------------

struct TFakePacket {
  // The first three fields become D, F and S of the unit; pts and dts go into the packet.
  // AV_NOPTS_VALUE marks a missing time.
  int display;
  int flags;
  int size_code;
  int64_t pts, dts;
};

class CudaDecodeTest : public CudaFakeTest {
 protected:
  void TearDown() override {
    FDecoder.reset();  // before the fakes go
    CudaFakeTest::TearDown();
  }
  // The switch must be on before init, because with it off init hands the stream to FFmpeg's
  // decoder. The context gets no extradata, as Feed builds its packets with start codes already.
  void Open(int width = 320, int height = 240) {
    SwitchOn();
    FContext = NewCodecContext();
    FContext->codec_id = AV_CODEC_ID_H264;
    FContext->width = width;
    FContext->height = height;
    FDecoder = std::make_unique<TCudaVideoDecoder>();
    ASSERT_EQ(FDecoder->init(FContext.get()), 0);
  }
  // One packet through the decoder; the frame when one came out.
  bool Feed(const TFakePacket& p, AVFrame* frame) {
    // Display 0 with flags 0 and size code 1 must not be used: the bytes 00 00 01 would themselves
    // be split off as a start code.
    std::vector<uint8_t> data = {0, 0, 0, 1, uint8_t(p.display), uint8_t(p.flags), uint8_t(p.size_code)};
    AVPacket pkt{};
    // The packet borrows the local vector, so the decoder has to be done with the bytes when
    // decode returns.
    pkt.data = data.data();
    pkt.size = int(data.size());
    pkt.pts = p.pts;
    pkt.dts = p.dts;
    pkt.pos = p.display * 100;
    int got = 0;
    // The whole packet counts as consumed whether or not a frame came out.
    EXPECT_EQ(FDecoder->decode(FContext.get(), frame, &got, &pkt), pkt.size);
    return got != 0;
  }
  // A null packet drains the decoder: 0 comes with a frame, AVERROR(EPIPE) once nothing is left.
  bool Drain(AVFrame* frame) {
    int got = 0;
    const int r = FDecoder->decode(FContext.get(), frame, &got, nullptr);
    EXPECT_EQ(r, got ? 0 : AVERROR(EPIPE));
    return got != 0;
  }

  TCodecContextPtr FContext;
  std::unique_ptr<TCudaVideoDecoder> FDecoder;
};

struct TFrameDeleter {
  // av_frame_free wants the address of a pointer to set it to null; the by-value parameter serves
  // as that variable.
  void operator()(AVFrame* f) const { avutil().av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
TFramePtr NewFrame() {
  return TFramePtr(avutil().av_frame_alloc());
}

TEST_F(CudaDecodeTest, BFrameOrderGivesRisingTimesAndThePictureTypes) {
  Open();
  // Decode order I0 P3 B1 B2 P6 B4 B5; times in milliseconds of a 1/1000 time base.
  const std::vector<TFakePacket> packets = {
      {0, 3, 0, 0, -2000},   {3, 1, 0, 3000, -1000}, {1, 0, 0, 1000, 0},   {2, 0, 0, 2000, 1000},
      {6, 1, 0, 6000, 2000}, {4, 0, 0, 4000, 3000},  {5, 0, 0, 5000, 4000}};
  // Packet 2 makes pictures 2 and 3 ready together, while one decode call can hand back one frame.
  // The surplus comes out with later packets, and the loop below drains the rest.
  std::vector<TFramePtr> out;
  for (const TFakePacket& p : packets) {
    TFramePtr f = NewFrame();
    if (Feed(p, f.get())) out.push_back(std::move(f));
  }
  for (;;) {
    TFramePtr f = NewFrame();
    if (!Drain(f.get())) break;
    out.push_back(std::move(f));
  }
  ASSERT_EQ(out.size(), 7u);
  // The types follow from the flags: 3 (reference and intra) is I, 1 (reference alone) is P, 0 is
  // B.
  const std::vector<AVPictureType> types = {AV_PICTURE_TYPE_I, AV_PICTURE_TYPE_B, AV_PICTURE_TYPE_B,
                                            AV_PICTURE_TYPE_P, AV_PICTURE_TYPE_B, AV_PICTURE_TYPE_B,
                                            AV_PICTURE_TYPE_P};
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    const AVFrame& f = *out[i];
    // The packets came with pts 0, 3000, 1000, 2000 and so on. The frames must carry these pts in
    // rising order, not the dts, which start at -2000.
    EXPECT_EQ(f.pts, int64_t(i) * 1000);
    EXPECT_EQ(f.best_effort_timestamp, int64_t(i) * 1000);
    EXPECT_EQ(f.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.pict_type, types[i]);
    EXPECT_EQ(f.key_frame, i == 0 ? 1 : 0);
    // The picture itself: its display number in the luma, NV12's chroma split into two planes.
    EXPECT_EQ(f.data[0][0], uint8_t(i));
    // The last pixel of the last row, reached through linesize because rows may be padded. The
    // chroma check below does the same in a 160x120 plane.
    EXPECT_EQ(f.data[0][f.linesize[0] * 239 + 319], uint8_t(i));
    EXPECT_EQ(f.data[1][f.linesize[1] * 119 + 159], 100);
    EXPECT_EQ(f.data[2][0], 200);
  }
  EXPECT_EQ(FContext->pix_fmt, AV_PIX_FMT_YUV420P);
  // The time base comes from the parser's frame rate of 25/1, not from the 1/1000 units of the
  // packet times.
  EXPECT_EQ(FContext->time_base.num, 1);
  EXPECT_EQ(FContext->time_base.den, 25);
  EXPECT_EQ(FContext->sample_aspect_ratio.num, 1) << "4:3 over 320x240 is square";
  EXPECT_EQ(FContext->sample_aspect_ratio.den, 1);
  EXPECT_EQ(g.calls_outside_lock, 0);
}

TEST_F(CudaDecodeTest, AtMostTwentyTimesAreKeptAndUntimedPacketsGiveUntimedFrames) {
  Open();
  // 25 pictures shown in reverse: nothing comes out before the last one is fed, and the five
  // oldest times (the highest) are dropped on the way.
  std::vector<int64_t> pts;
  for (int i = 0; i < 25; ++i) {
    TFramePtr f = NewFrame();
    // The first packet is picture 24 and the last is picture 0, so the whole run becomes ready at
    // i == 24 and that call returns the first frame.
    EXPECT_EQ(Feed({24 - i, i == 0 ? 3 : 0, 0, int64_t(24 - i) * 10, AV_NOPTS_VALUE}, f.get()), i == 24);
    if (i == 24) pts.push_back(f->pts);
    EXPECT_LE(FDecoder->pending_frame_times(), 20u);
  }
  for (;;) {
    TFramePtr f = NewFrame();
    if (!Drain(f.get())) break;
    pts.push_back(f->pts);
  }
  ASSERT_EQ(pts.size(), 25u);
  // Times are given out lowest first, not tied to a picture. The first five packets had pts 240
  // down to 200, and these were dropped; 0 to 190 remain for the first 20 frames, and the last
  // five find none.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pts[size_t(i)], int64_t(i) * 10);
  for (int i = 20; i < 25; ++i) EXPECT_EQ(pts[size_t(i)], AV_NOPTS_VALUE) << "no time left for it";

  // A packet with neither pts nor dts gives a frame without times, not another packet's.
  FDecoder->flush();
  TFramePtr f = NewFrame();
  // Picture 0 comes out at once because an end-of-stream packet has set the fake parser's
  // numbering back to 0; without that it would still expect picture 25.
  EXPECT_TRUE(Feed({0, 3, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE}, f.get()));
  EXPECT_EQ(f->pts, AV_NOPTS_VALUE);
  EXPECT_EQ(f->best_effort_timestamp, AV_NOPTS_VALUE);
}

TEST_F(CudaDecodeTest, AResolutionChangeReopensTheDecoderAndUpdatesTheContext) {
  Open();
  const size_t tests = g.created.size();  // the probe's and init's test decoders
  TFramePtr f = NewFrame();
  // The real decoder is opened by the first sequence callback, not by init, so the count rises by
  // one here.
  ASSERT_TRUE(Feed({0, 3, 0, 0, 0}, f.get()));
  EXPECT_EQ(f->width, 320);
  ASSERT_EQ(g.created.size(), tests + 1);
  ASSERT_TRUE(Feed({1, 3, 1, 40, 40}, f.get()));
  EXPECT_EQ(f->width, 640);
  EXPECT_EQ(f->height, 480);
  EXPECT_EQ(FContext->width, 640);
  EXPECT_EQ(FContext->coded_height, 480);
  ASSERT_EQ(g.created.size(), tests + 2);
  // Points into g.created, so it holds only until another decoder is created.
  const CUVIDDECODECREATEINFO& made = g.created.back();
  EXPECT_EQ(made.ulWidth, 640u);
  EXPECT_EQ(made.ulNumDecodeSurfaces, 20u);
  EXPECT_EQ(made.display_area.right, 640);
  EXPECT_EQ(made.ulTargetHeight, 480u);
  EXPECT_EQ(made.OutputFormat, CUDA_SURFACE_NV12);
  EXPECT_EQ(g.decoders_alive, 1) << "the old decoder was closed";
  EXPECT_EQ(g.calls_outside_lock, 0);
}

TEST_F(CudaDecodeTest, FlushAndCloseReleaseEverything) {
  Open();
  TFramePtr f = NewFrame();
  Feed({0, 3, 0, 0, 0}, f.get());
  Feed({2, 1, 0, 80, 40}, f.get());  // waits for picture 1
  EXPECT_EQ(g.decoders_alive, 1);
  EXPECT_EQ(g.contexts.size(), 1u);
  FDecoder->flush();
  EXPECT_EQ(FDecoder->pending_frame_times(), 0u);
  // The fake parser shows waiting pictures at end of stream, so picture 2 would come out here if
  // the flush had left it in place.
  EXPECT_FALSE(Drain(f.get())) << "the flush dropped the waiting picture";
  FDecoder.reset();
  EXPECT_EQ(g.parsers_alive, 0);
  EXPECT_EQ(g.decoders_alive, 0);
  EXPECT_EQ(g.contexts.size(), 0u);
  EXPECT_EQ(g.locks.size(), 0u);
  // The shared card list outlives the decoder, so a count that stayed up would make the card look
  // busy to the next user.
  EXPECT_EQ(TCudaGpus::Gpus()[0].instance_count(), 0);
  EXPECT_EQ(g.calls_outside_lock, 0);
}

// ---- "avcC" streams ---------------------------------------------------------------------------

// The extradata and first packet of an MP4 clip's video.
struct TMp4Video {
  std::vector<uint8_t> extradata;
  std::vector<uint8_t> packet;
  int width = 0, height = 0;
};

TMp4Video ReadMp4Video(const fs::path& file) {
  TMp4Video v;
  AVFormatContext* ctx = nullptr;
  const TAvformatApi& f = avformat();
  // On failure the result stays empty, which the caller notices by its extradata check.
  if (f.avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return v;
  // Stream 0 is taken as the video, so the clip must not have another stream before it.
  const AVCodecParameters* par = ctx->streams[0]->codecpar;
  v.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  v.width = par->width;
  v.height = par->height;
  AVPacket* pkt = avcodec().av_packet_alloc();
  // The bytes are copied out because the packet's own buffer is released two lines further on.
  if (f.av_read_frame(ctx, pkt) >= 0) v.packet.assign(pkt->data, pkt->data + pkt->size);
  avcodec().av_packet_free(&pkt);
  f.avformat_close_input(&ctx);
  return v;
}

// The same units with length fields of `size` bytes.
std::vector<uint8_t> Relength(const std::vector<uint8_t>& packet, int from, int size) {
  // Lengths are big-endian. From 4 to 2 bytes, 00 00 00 05 and its five bytes become 00 05 and the
  // same five bytes. A unit too long for `size` bytes would lose its high bits, so callers check
  // the unit sizes first, and the input packet must be well formed.
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at + size_t(from) <= packet.size()) {
    size_t len = 0;
    for (int i = 0; i < from; ++i) len = len << 8 | packet[at + size_t(i)];
    at += size_t(from);
    for (int i = size - 1; i >= 0; --i) out.push_back(uint8_t(len >> (8 * i)));
    out.insert(out.end(), packet.begin() + long(at), packet.begin() + long(at + len));
    at += len;
  }
  return out;
}

TEST_F(CudaFakeTest, AvcCStreamsReachTheParserAsStartCodeUnitsParameterSetsFirst) {
  const fs::path dir = TempDir("media_cuda_avcc");
  const fs::path mp4 = dir / "one.mp4", annexb = dir / "one.h264";
  // One small key frame without the encoder's SEI, so every unit fits a 1-byte length.
  ASSERT_TRUE(
      MakeWithFfmpeg("-f lavfi -i color=c=0x406080:size=64x48:rate=25 -frames:v 1 -c:v libx264 "
                     "-bsf:v filter_units=remove_types=6",
                     mp4));
  ASSERT_TRUE(
      MakeWithFfmpeg("-i " + Quote(mp4.string()) + " -c copy -bsf:v h264_mp4toannexb -f h264", annexb));
  // FFmpeg's own conversion to start codes serves as the reference, split by the same function the
  // fake parser uses.
  const std::vector<uint8_t> raw = ReadWholeFile(annexb);
  const std::vector<std::vector<uint8_t>> expected = SplitUnits(raw.data(), raw.size());
  ASSERT_GE(expected.size(), 3u);
  for (const auto& unit : expected) ASSERT_LT(unit.size(), 256u) << "the 1-byte copy could not hold it";
  // The low five bits of an H.264 unit's first byte are its type: 7 is a sequence parameter set, 8
  // a picture parameter set.
  EXPECT_EQ(expected[0][0] & 0x1F, 7) << "sequence set first";
  EXPECT_EQ(expected[1][0] & 0x1F, 8);

  const TMp4Video clip = ReadMp4Video(mp4);
  ASSERT_FALSE(clip.extradata.empty());
  // A first byte of 1 marks "avcC" extradata. The low two bits of byte 4 hold the length size
  // minus one, so 3 means 4-byte lengths.
  ASSERT_EQ(clip.extradata[0], 1);
  ASSERT_EQ((clip.extradata[4] & 3) + 1, 4);
  SwitchOn();
  for (int length_size : {4, 2, 1}) {
    SCOPED_TRACE(length_size);
    g.pictures = false;
    // Cleared before init, so units fed during init and during decode are both compared.
    g.units.clear();
    std::vector<uint8_t> extradata = clip.extradata;
    // Puts 3, 1 or 0 in the low two bits for lengths of 4, 2 or 1 bytes and leaves the upper six
    // bits alone. The packet is rewritten to match.
    extradata[4] = uint8_t((extradata[4] & ~3) | (length_size - 1));
    std::vector<uint8_t> packet = Relength(clip.packet, 4, length_size);
    TCodecContextPtr c = NewCodecContext();
    c->codec_id = AV_CODEC_ID_H264;
    c->width = clip.width;
    c->height = clip.height;
    // The buffer becomes the context's, so it comes from FFmpeg's allocator, with the zeroed
    // padding FFmpeg requires after the data.
    c->extradata =
        static_cast<uint8_t*>(avutil().av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, extradata.data(), extradata.size());
    c->extradata_size = int(extradata.size());
    TCudaVideoDecoder d;
    ASSERT_EQ(d.init(c.get()), 0);
    AVPacket pkt{};
    pkt.data = packet.data();
    pkt.size = int(packet.size());
    pkt.pts = pkt.dts = 0;
    TFramePtr f = NewFrame();
    int got = 0;
    EXPECT_EQ(d.decode(c.get(), f.get(), &got, &pkt), pkt.size);
    // Exact equality: parameter sets first, each unit once, no length bytes left over, whatever
    // the length size was.
    EXPECT_EQ(g.units, expected);
  }

  // Extradata of fewer than 7 bytes is logged and nothing is fed.
  TCaptureLog log;
  av_log_hook(true);
  g.units.clear();
  TCodecContextPtr c = NewCodecContext();
  c->codec_id = AV_CODEC_ID_H264;
  c->extradata = static_cast<uint8_t*>(avutil().av_mallocz(6 + AV_INPUT_BUFFER_PADDING_SIZE));
  // The 1 makes it look like "avcC", so the length check is what rejects it. Init still succeeds.
  c->extradata[0] = 1;
  c->extradata_size = 6;
  TCudaVideoDecoder d;
  ASSERT_EQ(d.init(c.get()), 0);
  EXPECT_TRUE(g.units.empty());
  av_log_hook(false);
  EXPECT_TRUE(log.Contains("avcC extradata too short"));
  fs::remove_all(dir);
}

// ---- The switch and the hand-over ---------------------------------------------------------------

// Frames of a clip's video through the decode adapter, as (pts, luma checksum) pairs.
struct TDecoded {
  // Name of the decoder that took the stream; empty if the clip or the decoder could not be
  // opened.
  std::string decoder;
  std::vector<std::pair<int64_t, uint64_t>> frames;
};

TDecoded DecodeClip(const fs::path& file, TDecoderRef choice) {
  TDecoded out;
  AVFormatContext* ctx = nullptr;
  const TAvformatApi& f = avformat();
  if (f.avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return out;
  f.avformat_find_stream_info(ctx, nullptr);
  TDecodeAdapter adapter;
  if (!adapter.open(ctx->streams[0]->codecpar, ctx->streams[0]->time_base, choice)) {
    f.avformat_close_input(&ctx);
    return out;
  }
  // Read after open, so when the chosen decoder declines, this names the one that replaced it.
  out.decoder = adapter.decoder().name();
  AVPacket* pkt = avcodec().av_packet_alloc();
  TFramePtr frame = NewFrame();
  // Records a frame and empties it for the next call; false ends the loops below.
  auto take = [&](EDecoderStatus s) {
    if (s != DECSTAT_DATA) return false;
    uint64_t sum = 0;
    // The sum depends on pixel order and wraps at 64 bits. It covers the visible width only, as
    // padding bytes may differ between equal pictures.
    for (int y = 0; y < frame->height; ++y)
      for (int x = 0; x < frame->width; ++x) sum = sum * 31 + frame->data[0][y * frame->linesize[0] + x];
    out.frames.emplace_back(frame->best_effort_timestamp, sum);
    avutil().av_frame_unref(frame.get());
    return true;
  };
  while (f.av_read_frame(ctx, pkt) >= 0) {
    // One packet can release several frames, so after each frame the adapter is asked again with a
    // null packet until it has none.
    EDecoderStatus s = adapter.decode(pkt, frame.get());
    while (take(s)) s = adapter.decode(nullptr, frame.get());
    avcodec().av_packet_unref(pkt);
  }
  while (take(adapter.drain(frame.get()))) {
  }
  avcodec().av_packet_free(&pkt);
  f.avformat_close_input(&ctx);
  return out;
}

class CudaHandOverTest : public CudaFakeTest {
 protected:
  // The clip is made once for the suite. Success is kept in FMade for the tests to assert.
  static void SetUpTestSuite() {
    FDir = new fs::path(TempDir("media_cuda_handover"));
    EnsureFFmpeg();
    FMade = MakeWithFfmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 20 -c:v libx264 -bf 2",
                           *FDir / "clip.mp4");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*FDir);
    delete FDir;
  }
  static fs::path* FDir;
  static bool FMade;
};
fs::path* CudaHandOverTest::FDir = nullptr;
bool CudaHandOverTest::FMade = false;

TEST_F(CudaHandOverTest, ADecliningHardwareDecoderHandsTheStreamToFfmpegs) {
  ASSERT_TRUE(FMade);
  const fs::path clip = *FDir / "clip.mp4";
  const TZelCodec* h264_cuda = CudaDecoderRecords()[0];
  // The reference: FFmpeg's decoder chosen directly, with no hardware decoder involved.
  const TDecoded direct = DecodeClip(clip, find_decoder_by_name("h264"));
  ASSERT_EQ(direct.frames.size(), 20u);
  ASSERT_EQ(direct.decoder, "h264");

  struct TCase {
    const char* what;
    // A plain function pointer cannot capture, so the fixture is passed in.
    void (*arrange)(CudaHandOverTest&);
  };
  // SetUp leaves the switch off, so the first case has nothing to arrange. The other two need a
  // good card to get the switch on, and then take away the card or its memory before the stream is
  // opened.
  const std::vector<TCase> cases = {
      {"switch off", [](CudaHandOverTest&) {}},
      {"no card",
       [](CudaHandOverTest& t) {
         g.cards = {TFakeCard{}};
         t.SwitchOn();
         g.cards.clear();
         TCudaGpus::Reset();
       }},
      {"the card's test fails",
       [](CudaHandOverTest& t) {
         g.cards = {TFakeCard{}};
         t.SwitchOn();
         g.cards[0].free_bytes = 1000;
         TCudaGpus::Reset();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(*this);
    const TDecoded handed = DecodeClip(clip, TDecoderRef{h264_cuda, nullptr});
    EXPECT_EQ(handed.decoder, "h264");
    // Both times and pictures must match, so the hand-over may not lose, repeat or retime a frame.
    EXPECT_EQ(handed.frames, direct.frames);
    EXPECT_EQ(g.parsers_alive, 0);
    // Each case starts with the switch off again.
    enable_cuda_decoders(false);
  }
}

TEST_F(CudaHandOverTest, TheSwitchAnnouncesThreeDecodersAndDemotesAllFive) {
  const std::vector<const TZelCodec*>& records = CudaDecoderRecords();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[4]->name, "mpeg-1_cuda");
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).name(), "h264");
  SwitchOn();
  EXPECT_TRUE(cuda_decoders_enabled());
  // `own` is set when one of these records is chosen, `ff` when the decoder is FFmpeg's.
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).own, records[0]);
  EXPECT_EQ(find_decoder(AV_CODEC_ID_VC1).own, records[1]);
  EXPECT_EQ(find_decoder(AV_CODEC_ID_MPEG4).own, records[2]);
  EXPECT_EQ(find_decoder(AV_CODEC_ID_MPEG2VIDEO).own, nullptr) << "never announced";
  EXPECT_EQ(find_decoder(AV_CODEC_ID_MPEG1VIDEO).own, nullptr);
  // With the switch on, a chosen MPEG-1 record is refused rather than handed over.
  TCodecContextPtr c = NewCodecContext();
  c->codec_id = AV_CODEC_ID_MPEG1VIDEO;
  EXPECT_EQ(TCudaVideoDecoder().init(c.get()), AVERROR(ENOSYS));
  enable_cuda_decoders(false);
  EXPECT_FALSE(cuda_decoders_enabled());
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).name(), "h264");
  // Switching off puts FFmpeg's decoders back in front, so lookups no longer pick the hardware
  // records.
  EXPECT_NE(find_decoder(AV_CODEC_ID_VC1).ff, nullptr);
  EXPECT_NE(find_decoder(AV_CODEC_ID_MPEG4).ff, nullptr);
  // The switch flipped on again puts them ahead again.
  ASSERT_TRUE(enable_cuda_decoders(true));
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).own, records[0]);
}

// ---- Without a driver -------------------------------------------------------------------------

TEST(CudaWithoutDriver, TheProbeFailsAndNothingIsRegistered) {
  // A plain TEST without the fixture, so the driver table is not replaced. Unloading and resetting
  // first makes the load below a real attempt.
  EnsureFFmpeg();
  unload_cuda_libraries();
  TCudaGpus::Reset();
  reset_cuda_decoding_available();
  if (load_cuda_libraries()) GTEST_SKIP() << "this machine has the graphics driver";
  EXPECT_EQ(TCudaGpus::Gpus().count(), 0);
  EXPECT_FALSE(cuda_decoding_probe());
  // A refused switch must leave the registry as it was, so the item count is taken before the
  // attempt.
  const size_t before = registered_items().size();
  EXPECT_FALSE(enable_cuda_decoders(true));
  EXPECT_FALSE(cuda_decoders_enabled());
  EXPECT_EQ(registered_items().size(), before);
  EXPECT_EQ(find_decoder(AV_CODEC_ID_H264).name(), "h264");

  // An H.264 clip decodes through FFmpeg's decoder, every frame of it.
  const fs::path dir = TempDir("media_cuda_none");
  const fs::path clip = dir / "clip.mp4";
  ASSERT_TRUE(
      MakeWithFfmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 30 -c:v libx264 -bf 3", clip));
  // ffprobe counts the frames independently, so the expected number is not assumed to be 30.
  const std::vector<std::string> probe =
      Ffprobe("-select_streams v:0 -count_frames -show_entries stream=nb_read_frames", clip.string());
  ASSERT_FALSE(probe.empty());
  // An empty reference leaves the choice of decoder to the adapter, as for a user who picked none.
  const TDecoded decoded = DecodeClip(clip, TDecoderRef{});
  EXPECT_EQ(decoded.decoder, "h264");
  EXPECT_EQ(std::to_string(decoded.frames.size()), probe[0]);
  TCudaGpus::Reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
