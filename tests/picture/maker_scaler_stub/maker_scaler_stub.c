/* A stand-in for the maker's scaler library, loaded by the scaler tests: its entry points
   with swscale's calling convention, scaling 8-bit planar 4:2:0 (FFmpeg's number 0) by
   nearest neighbour. */

#include <stdint.h>
#include <stdlib.h>

typedef struct {
  int sw, sh, dw, dh;
} StubContext;

void* zels_getContext(int sw, int sh, int sfmt, int dw, int dh, int dfmt, int flags, void* sf, void* df,
                      const double* param) {
  (void)flags, (void)sf, (void)df, (void)param;
  if (sfmt != 0 || dfmt != 0 || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return NULL;
  StubContext* c = malloc(sizeof(StubContext));
  if (c) c->sw = sw, c->sh = sh, c->dw = dw, c->dh = dh;
  return c;
}

int zels_scale(void* ctx, const uint8_t* const* src, const int* src_stride, int y, int h, uint8_t* const* dst,
               const int* dst_stride) {
  const StubContext* c = ctx;
  if (y != 0 || h != c->sh) return 0;
  for (int n = 0; n < 3; ++n) {
    const int s = n ? 1 : 0;
    const int dw = (c->dw + s) >> s, dh = (c->dh + s) >> s, sw = (c->sw + s) >> s, sh = (c->sh + s) >> s;
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i)
        dst[n][j * dst_stride[n] + i] = src[n][(j * sh / dh) * src_stride[n] + i * sw / dw];
  }
  return c->dh;
}

void zels_freeContext(void* ctx) {
  free(ctx);
}

void ResizeBitmap32omp(void) {}
