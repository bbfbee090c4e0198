// Linked into a tree built with -finstrument-functions-after-inlining by
// tools/make-text-order: records each function of the program the first time
// it is entered, in that order. On SIGTERM, or when it exits, the program
// (and only the program, /src/kestrune) writes its load address and the list
// to $KESTRUNE_CALL_RECORD.<pid>; the tool turns the addresses into names.
// Nothing here is instrumented itself, and nothing allocates.
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define NO_HOOK __attribute__((no_instrument_function))

// Open addressing over function addresses; far more slots than the program
// has functions, so a probe ends quickly.
enum { kSlots = 1u << 19 };
static uintptr_t seen_[kSlots];
static uintptr_t first_calls_[kSlots];
static unsigned count_;
static uintptr_t load_address_;
static char out_path_[4096];

NO_HOOK void __cyg_profile_func_enter(void* fn, void* site) {
  (void)site;
  const uintptr_t f = (uintptr_t)fn;
  unsigned slot = (unsigned)((f * 0x9E3779B97F4A7C15ull) >> 45) & (kSlots - 1);
  for (;;) {
    uintptr_t current = __atomic_load_n(&seen_[slot], __ATOMIC_RELAXED);
    if (current == f) return;
    if (current == 0) {
      if (__atomic_compare_exchange_n(&seen_[slot], &current, f, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        const unsigned i = __atomic_fetch_add(&count_, 1, __ATOMIC_RELAXED);
        if (i < kSlots) first_calls_[i] = f;
        return;
      }
      continue;  // another thread took the slot: look at what it wrote
    }
    slot = (slot + 1) & (kSlots - 1);
  }
}

NO_HOOK void __cyg_profile_func_exit(void* fn, void* site) {
  (void)fn;
  (void)site;
}

// Async-signal-safe: open, write and close only.
NO_HOOK static void write_record(void) {
  if (!out_path_[0]) return;
  const int fd = open(out_path_, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    const unsigned n = count_ < kSlots ? count_ : kSlots;
    (void)!write(fd, &load_address_, sizeof load_address_);
    (void)!write(fd, first_calls_, n * sizeof(uintptr_t));
    close(fd);
  }
}

NO_HOOK static void write_and_exit(int sig) {
  (void)sig;
  write_record();
  _exit(0);
}

// The program takes SIGTERM over for its own quit once its main loop runs
// and then returns from main: the record is written on the way out too,
// with every call of the quit in it.
NO_HOOK __attribute__((destructor(101))) static void finish(void) { write_record(); }

NO_HOOK static int main_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  load_address_ = info->dlpi_addr;
  return 1;  // the first object is the program itself
}

NO_HOOK __attribute__((constructor(101))) static void start(void) {
  const char* out = getenv("KESTRUNE_CALL_RECORD");
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (!out || n <= 0) return;
  exe[n] = 0;
  if (!strstr(exe, "/src/kestrune")) return;
  snprintf(out_path_, sizeof out_path_, "%s.%d", out, (int)getpid());
  dl_iterate_phdr(main_object, NULL);
  signal(SIGTERM, write_and_exit);
}
