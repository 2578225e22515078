#pragma once
// The graphics processors of the machine as the hardware decoders see them: one TCuda_card per
// device of the driver, in one process-wide TCudaGpus list, with the choice of a card for a task
// and the opening, testing and closing of hardware decoders on a card. At start-up
// cuda_decoding_probe opens and closes an H.264 decoder of 1920 x 1088 on the fastest card; its
// answer, CudaDecodingAvailable, decides whether hardware decoding can be switched on at all.
//
// Threads: the list is built once at start-up (the probe). Decoding threads then open and close
// decoders on its cards; a card's bookkeeping is guarded by its own lock, and every decoder call
// runs under the card's context lock, shared by all decoders of the card.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/cuda_api.h"

namespace zel {

// Holds a card's context lock for the calls of one scope.
class TCudaContextLock {
 public:
  explicit TCudaContextLock(CUvideoctxlock lock);
  ~TCudaContextLock();
  TCudaContextLock(const TCudaContextLock&) = delete;
  TCudaContextLock& operator=(const TCudaContextLock&) = delete;
  bool locked() const { return FLocked; }

 private:
  CUvideoctxlock FLock;
  bool FLocked = false;
};

class TCuda_card {
 public:
  explicit TCuda_card(int aIndex);
  ~TCuda_card();
  TCuda_card(const TCuda_card&) = delete;
  TCuda_card& operator=(const TCuda_card&) = delete;

  // Reads the device's facts again; false (and the card absent) when the device does not answer.
  bool refresh();

  int index() const { return findex; }
  bool present() const { return fpresent; }
  const std::string& name() const { return fname; }
  int revision() const { return fmajor * 10000 + fminor; }
  int major() const { return fmajor; }
  int minor() const { return fminor; }
  int clock_rate() const { return fclock_rate; }  // kHz
  int proc_count() const { return fproc_count; }  // multiprocessors
  int alignment() const { return falignment; }    // bytes
  int64_t mem_size() const { return fmem_size; }  // bytes
  // Free memory in bytes: asked under the context lock while decoders are open, else through a
  // temporary context; 0 when the driver does not answer.
  int64_t mem_free();
  int core_per_proc() const;
  int64_t perf() const;  // multiprocessors x clock rate x cores per multiprocessor
  bool has_encoding() const { return fpresent && revision() > 9999; }
  bool has_decoding() const { return fpresent && revision() > 10000; }
  bool can_map_host_memory() const { return fcan_map_host_memory; }
  int decoder_surfaces() const { return Fdecoder_surfaces; }
  void set_decoder_surfaces(int value) { Fdecoder_surfaces = value; }
  int64_t reserved_mem() const { return Freserved_mem; }
  void set_reserved_mem(int64_t bytes) { Freserved_mem = bytes; }
  int instance_count() const;

  // Opens a decoder of the codec type (ECudaVideoCodec) for coded pictures of width x height,
  // showing the display rectangle, NV12 output. The first decoder of the card creates its
  // context and context lock. False when memory is short or the driver refuses.
  bool open_decoder(int codec_type, int width, CUvideoctxlock* lock, CUvideodecoder* decoder,
                    const TCuRect16& display, int height);
  // Opens and closes a decoder of the size (0 = 1920 x 1080); false when it cannot be opened.
  bool test_decoder(int codec_type, int width, int height);
  // Destroys the decoder; the last one of the card releases its context and lock.
  bool close_decoder(CUvideodecoder decoder);

  // Bytes the card must have free for a decoder of width x height besides the reserve.
  static int64_t DecoderMemoryNeed(int width, int height);

 private:
  // Under FLock.
  bool create_context();
  void release_context();
  int64_t mem_free_locked();

  bool fpresent = false;
  int findex = 0;
  CUdevice fdevice = 0;
  int fmajor = 0, fminor = 0;
  int fclock_rate = 0;
  int fproc_count = 0;
  int falignment = 0;
  int64_t fmem_size = 0;
  std::string fname;
  int64_t Freserved_mem = 0;  // bytes kept free for an encoder
  bool fcan_map_host_memory = false;
  int instance_count_ = 0;           // open decoders
  CUcontext context = nullptr;       // created for the device while decoders are open
  CUcontext fc = nullptr;            // the same context, popped from the creating thread
  CUvideoctxlock fc_lock = nullptr;  // the context lock every decoder call takes
  int Fdecoder_surfaces = 16;        // decode surfaces of the next decoder
  mutable std::mutex FLock;          // guards the count, the contexts and the lock handle
};

class TCudaGpus {
 public:
  TCudaGpus();  // lists the devices of the driver in cuda_api(); empty without a driver
  ~TCudaGpus();
  TCudaGpus(const TCudaGpus&) = delete;
  TCudaGpus& operator=(const TCudaGpus&) = delete;

  // The process-wide list, built on first use.
  static TCudaGpus& Gpus();
  // Forgets the process-wide list, so the next Gpus() lists the cards again (tests).
  static void Reset();

  int version() const { return fversion; }  // the driver's version, 0 when it does not say
  int count() const { return static_cast<int>(FCards.size()); }
  TCuda_card& operator[](int i) const { return *FCards[static_cast<size_t>(i)]; }

  // Card choice; ties keep the earlier card. nullptr when no card qualifies.
  TCuda_card* getfastest(int min_rev) const;
  TCuda_card* getfastest(int min_rev, int64_t min_mem) const;
  TCuda_card* getless_used(int min_rev) const;
  TCuda_card* getmax_rev() const;
  // Every card keeps width x height x 87296 / 2025 bytes free for an encoder.
  bool reserve_encoder_memory(int width, int height);

 private:
  void init();

  int fversion = 0;
  std::vector<std::unique_ptr<TCuda_card>> FCards;
};

// The start-up probe: loads the libraries, lists the cards and tests an H.264 decoder of the size
// on the fastest card. Sets and returns CudaDecodingAvailable.
bool cuda_decoding_probe(int width = 1920, int height = 1088);
// The probe's answer; false before it ran.
bool CudaDecodingAvailable();
// Forgets the probe's answer (tests).
void reset_cuda_decoding_available();

}  // namespace zel
