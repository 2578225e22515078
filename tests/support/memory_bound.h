#pragma once
// The peak resident size a test allows a bounded piece of work. Instrumented, the same work
// takes more: AddressSanitizer puts red zones around every block (a small block takes several
// times its size) and holds freed blocks in its quarantine (256 MB by default) before reusing
// them; ThreadSanitizer keeps shadow memory of four times what the program touches. The bound
// then still tells a bounded peak from one that grows with the input, which was gigabytes.

namespace zel::test {

constexpr long MemoryBoundKiB(long plain_kib) {
#if defined(__SANITIZE_ADDRESS__)
  return 3 * plain_kib + 256L * 1024;
#elif defined(__SANITIZE_THREAD__)
  return 5 * plain_kib;
#else
  return plain_kib;
#endif
}

}  // namespace zel::test
