/* A preloaded shim that lets 32-bit Wine run under qemu-i386 on a kernel
 * without 32-bit support (qemu-user 7.2, Wine 8.0). README.md beside it says
 * why each part exists and how to check it again when either package changes.
 *
 * Built twice: the i386 copy goes into the emulated Wine loader (parts 1 to 3
 * and 4), the x86_64 copy into the native Wine processes (part 4 only).
 *
 * 1. mmap(MAP_FIXED_NOREPLACE): qemu takes the address as a hint and returns
 *    another one when the range is taken. Wine then splits its reservations
 *    into 64 KiB pieces, some 65,000 mmap/munmap pairs and 45 s per process
 *    start. Here the flag fails with EEXIST, as the kernel's does.
 * 2. Thread-local segments: qemu keeps one GDT per process, so every thread's
 *    TLS descriptor (glibc's %gs, Wine's %fs) shares one slot and the last
 *    writer wins; reloading the selector (a signal return, Wine's handlers)
 *    then gives a thread another thread's data. Each thread gets an LDT
 *    descriptor of its own for %gs, and Wine's request for a GDT slot for %fs
 *    is refused so that it uses its per-thread LDT entries.
 * 3. Page faults: qemu reports them with trap number -1, so Wine raises
 *    illegal-instruction exceptions and guard pages never fire. Wine's SIGSEGV
 *    handler is given trap 14 back.
 * 4. Exec of an i386 ELF file, which this kernel refuses (Wine re-executes its
 *    32-bit loader for 32-bit children and ignores $WINELOADER): such a file is
 *    run under qemu-i386 instead. Nothing is registered with binfmt_misc. */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

#ifdef __i386__
/* ---- 1. mmap ---------------------------------------------------------- */

static void* do_mmap(void* addr, size_t len, int prot, int flags, int fd, uint64_t off) {
  if (off & 0xfff) { /* mmap2 counts 4 KiB pages */
    errno = EINVAL;
    return MAP_FAILED;
  }
  unsigned long pages = (unsigned long)(off >> 12);
  if ((flags & MAP_FIXED_NOREPLACE) && !(flags & MAP_FIXED)) {
    /* qemu keeps a plain hint exactly when the whole range is free */
    long r = syscall(SYS_mmap2, addr, len, prot, flags & ~MAP_FIXED_NOREPLACE, fd, pages);
    if (r == -1 || (void*)r == addr)
      return (void*)r;
    syscall(SYS_munmap, (void*)r, len);
    errno = EEXIST;
    return MAP_FAILED;
  }
  return (void*)syscall(SYS_mmap2, addr, len, prot, flags, fd, pages);
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
  return do_mmap(addr, len, prot, flags, fd, (uint64_t)(unsigned long)off);
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
  return do_mmap(addr, len, prot, flags, fd, (uint64_t)off);
}

/* ---- 2. a %gs descriptor of its own for each thread, in the LDT -------- */

#define FIRST_SLOT 1
#define LAST_SLOT 511 /* Wine's own LDT entries start at 512 */
static unsigned char slot_used[LAST_SLOT + 1];
static int next_slot = FIRST_SLOT;
static unsigned short gdt_gs; /* glibc's original TLS selector */
static pthread_mutex_t slot_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_key_t slot_key;
static int enabled;

static inline unsigned long thread_pointer(void) {
  unsigned long v;
  __asm__ volatile("movl %%gs:0,%0" : "=r"(v));
  return v;
}

static inline unsigned short get_gs(void) {
  unsigned short v;
  __asm__ volatile("movw %%gs,%0" : "=r"(v));
  return v;
}

static inline void set_gs(unsigned short v) {
  __asm__ volatile("movw %0,%%gs" : : "r"(v) : "memory");
}

static void fill_desc(struct user_desc* d, int entry, unsigned long base) {
  memset(d, 0, sizeof(*d));
  d->entry_number = entry;
  d->base_addr = base;
  d->limit = 0xfffff;
  d->seg_32bit = 1;
  d->limit_in_pages = 1;
  d->useable = 1;
}

/* Round robin, so that a freed slot is reused as late as possible. */
static int take_slot(void) {
  int idx = -1;
  pthread_mutex_lock(&slot_lock);
  for (int i = 0; i <= LAST_SLOT - FIRST_SLOT; i++) {
    int s = FIRST_SLOT + (next_slot - FIRST_SLOT + i) % (LAST_SLOT - FIRST_SLOT + 1);
    if (!slot_used[s]) {
      idx = s;
      slot_used[s] = 1;
      next_slot = s + 1;
      break;
    }
  }
  pthread_mutex_unlock(&slot_lock);
  return idx;
}

static int gs_to_ldt(void) {
  int idx = take_slot();
  if (idx < 0)
    return -1;
  struct user_desc d;
  fill_desc(&d, idx, thread_pointer());
  if (syscall(SYS_modify_ldt, 0x11, &d, sizeof(d)))
    return -1;
  set_gs((unsigned short)((idx << 3) | 7));
  pthread_setspecific(slot_key, (void*)(intptr_t)idx);
  return 0;
}

static void slot_free(void* p) {
  pthread_mutex_lock(&slot_lock);
  slot_used[(intptr_t)p] = 0;
  pthread_mutex_unlock(&slot_lock);
}

struct start {
  void* (*fn)(void*);
  void* arg;
};

static void* thread_start(void* p) {
  struct start s = *(struct start*)p;
  free(p);
  gs_to_ldt();
  return s.fn(s.arg);
}

int pthread_create(pthread_t* th, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (!real)
    real = dlsym(RTLD_NEXT, "pthread_create");
  unsigned short mine = get_gs();
  if (!enabled || !(mine & 4))
    return real(th, attr, fn, arg);
  struct start* s = malloc(sizeof(*s));
  if (!s)
    return EAGAIN;
  s->fn = fn;
  s->arg = arg;
  /* glibc derives clone()'s TLS entry from the %gs selector: put this
   * thread's base back into the shared GDT slot for the call. */
  pthread_mutex_lock(&create_lock);
  struct user_desc d;
  fill_desc(&d, gdt_gs >> 3, thread_pointer());
  syscall(SYS_set_thread_area, &d);
  set_gs(gdt_gs);
  int r = real(th, attr, thread_start, s);
  set_gs(mine);
  pthread_mutex_unlock(&create_lock);
  if (r)
    free(s);
  return r;
}

long syscall(long nr, ...) {
  va_list ap;
  long a[6];
  va_start(ap, nr);
  for (int i = 0; i < 6; i++)
    a[i] = va_arg(ap, long);
  va_end(ap);
  /* Wine asks for a GDT slot for %fs; refused, it uses LDT entries */
  if (enabled && nr == SYS_set_thread_area && a[0] &&
      ((struct user_desc*)a[0])->entry_number == (unsigned int)-1) {
    errno = ENOSYS;
    return -1;
  }
  static long (*real)(long, ...);
  if (!real)
    real = dlsym(RTLD_NEXT, "syscall");
  return real(nr, a[0], a[1], a[2], a[3], a[4], a[5]);
}

__attribute__((constructor)) static void init(void) {
  if (getenv("W32SHIM_NO_LDT"))
    return;
  gdt_gs = get_gs();
  if (gdt_gs & 4) /* already in the LDT: leave it */
    return;
  pthread_key_create(&slot_key, slot_free);
  enabled = 1;
  if (gs_to_ldt())
    enabled = 0;
}

/* ---- 3. the page-fault trap number for Wine's SIGSEGV handler ---------- */

static void (*wine_segv)(int, siginfo_t*, void*);

static void segv_wrap(int sig, siginfo_t* si, void* p) {
  ucontext_t* uc = p;
  greg_t* g = uc->uc_mcontext.gregs;
  if (g[REG_TRAPNO] == -1 && (si->si_code == SEGV_MAPERR || si->si_code == SEGV_ACCERR)) {
    g[REG_TRAPNO] = 14;
    if (getenv("W32SHIM_DEBUG")) {
      char b[96];
      int n = snprintf(b, sizeof b, "w32shim: fault at %p err=%#lx code=%d\n", si->si_addr,
                       (unsigned long)g[REG_ERR], si->si_code);
      if (write(2, b, n) < 0) {
      }
    }
    if (!(g[REG_ERR] & 4))
      g[REG_ERR] = 4 | (si->si_code == SEGV_ACCERR);
  }
  wine_segv(sig, si, p);
}

int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  static int (*real)(int, const struct sigaction*, struct sigaction*);
  if (!real)
    real = dlsym(RTLD_NEXT, "sigaction");
  if (sig == SIGSEGV && act && (act->sa_flags & SA_SIGINFO) && act->sa_sigaction != segv_wrap) {
    struct sigaction a = *act;
    wine_segv = act->sa_sigaction;
    a.sa_sigaction = segv_wrap;
    return real(sig, &a, old);
  }
  return real(sig, act, old);
}
#endif /* __i386__ */

/* ---- 4. exec of i386 ELF files ----------------------------------------- */

static int is_i386_elf(const char* path) {
  Elf32_Ehdr h;
  int fd = open(path, O_RDONLY | O_CLOEXEC), ok = 0;
  if (fd < 0)
    return 0;
  if (read(fd, &h, sizeof(h)) == (ssize_t)sizeof(h) && !memcmp(h.e_ident, ELFMAG, SELFMAG) &&
      h.e_ident[EI_CLASS] == ELFCLASS32 && h.e_machine == EM_386)
    ok = 1;
  close(fd);
  return ok;
}

/* "LD_PRELOAD=<dir>/shim/$LIB/w32shim.so" for this shim's own folder, so that
 * the child gets the copy that matches its architecture. */
static char preload_opt[PATH_MAX + 32];
static const char* shim_preload(void) {
  Dl_info info;
  char* p;
  if (preload_opt[0])
    return preload_opt;
  if (!dladdr((void*)is_i386_elf, &info) || !info.dli_fname)
    return NULL;
  snprintf(preload_opt, sizeof(preload_opt), "LD_PRELOAD=%s", info.dli_fname);
  /* .../shim/lib/<multiarch>/w32shim.so -> .../shim */
  for (int i = 0; i < 3 && (p = strrchr(preload_opt, '/')); i++)
    *p = 0;
  strncat(preload_opt, "/$LIB/w32shim.so", sizeof(preload_opt) - strlen(preload_opt) - 1);
  return preload_opt;
}

int execve(const char* path, char* const argv[], char* const envp[]) {
  static int (*real)(const char*, char* const[], char* const[]);
  if (!real)
    real = dlsym(RTLD_NEXT, "execve");
  if (!is_i386_elf(path))
    return real(path, argv, envp);
  const char* qemu = getenv("W32_QEMU") ? getenv("W32_QEMU") : "/usr/bin/qemu-i386";
  const char* pre = shim_preload();
  int n = 0, i = 0;
  while (argv[n])
    n++;
  char** nargv = calloc(n + 12, sizeof(char*));
  if (!nargv) {
    errno = ENOMEM;
    return -1;
  }
  /* -R reserves the whole 4 GiB guest space: Wine maps fixed addresses */
  nargv[i++] = (char*)qemu;
  nargv[i++] = "-R";
  nargv[i++] = "0xffff0000";
  nargv[i++] = "-E";
  nargv[i++] = "WINELOADERNOEXEC=1";
  if (pre) {
    nargv[i++] = "-E";
    nargv[i++] = (char*)pre;
  }
  nargv[i++] = "-0";
  nargv[i++] = (char*)(n ? argv[0] : path);
  nargv[i++] = (char*)path;
  for (int k = 1; k < n; k++)
    nargv[i++] = argv[k];
  nargv[i] = NULL;
  int r = real(qemu, nargv, envp);
  free(nargv);
  return r;
}

extern char** environ;
int execv(const char* path, char* const argv[]) {
  return execve(path, argv, environ);
}
