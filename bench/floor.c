/* The floor: the least I/O a run of vantreck must do, written as plainly
 * and cheaply as C allows, so that a benchmark can hold vantreck against it.
 *
 *   floor DIR                      audit: list DIR; for every ordinary *.BGL
 *                                  file open it, read its first 51 bytes and
 *                                  its last 14, close it
 *   floor DIR --lock               the audit with the share-mode lock
 *                                  vantreck takes on each file it reads
 *                                  (flock LOCK_EX|LOCK_NB after the open):
 *                                  what the emulated share modes cost
 *   floor DIR --merge-into MDIR    then merge: one merged file per chain and
 *                                  day, written under a temporary name
 *                                  (header and index in one write, each
 *                                  source's payload with copy_file_range,
 *                                  the trailer), synced, renamed, and the
 *                                  merge directory synced
 *   floor DIR --merge-into MDIR --list-merge-dir
 *                                  the same, with the merge directory
 *                                  listed once first and its names kept
 *                                  (what knowing the names a merge
 *                                  folder holds costs at the least)
 *   floor DIR --move-old           then retention: one rename per file more
 *                                  than 38 days older than the newest, into
 *                                  DIR/YYYYMM/ (created at the first refusal)
 *   floor DIR --delete-old         the same with one unlink per file
 *   floor DIR --move-old --chain-order (or --delete-old --chain-order)
 *                                  the same, each chain's old files one
 *                                  after the other, oldest first, the
 *                                  chains side by side: the order that
 *                                  keeps a chain whole when the run is
 *                                  killed (what that order costs at the
 *                                  least)
 *
 *   floor DIR --delay-us N --threads T
 *                                  audit as on a network share: every call
 *                                  on a file (the open with its lock, each
 *                                  read, the close) first waits N
 *                                  microseconds, as the latency rule of the
 *                                  test file system delays each call of
 *                                  vantreck's file-system layer; T threads
 *                                  share the files (the listing is not
 *                                  delayed, as the rule does not see it);
 *                                  with --move-old or --delete-old the T
 *                                  threads then share the old files, one
 *                                  delayed call (rename or unlink) each
 *
 * Merging and moving read the chain, day and moment from standard names
 * (CCC4YYYYMMDDhhmmssL.BGL); any other name ends the floor with exit code 2.
 * Prints the number of files read, merged files written and files moved.
 * Every file is opened relative to the directory's handle. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kSobRecord = 51, kTrailer = 14, kIndexHead = 28, kIndexEntry = 40, kStdName = 23 };

struct Source {
  char name[256];
  int64_t payload; /* bytes between the SOB record and the end marker */
};

static int Fail(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  return 1;
}

static int HasBglExtension(const char* name) {
  size_t n = strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".BGL") == 0;
}

static int IsStandardName(const char* name) {
  if (strlen(name) != kStdName || name[3] != '4') return 0;
  for (int i = 4; i < 18; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
  }
  return 1;
}

/* Chain first (country and letter), then the moment: a chain's files by day. */
static int ByChainThenMoment(const void* a, const void* b) {
  const char* x = ((const struct Source*)a)->name;
  const char* y = ((const struct Source*)b)->name;
  int c = memcmp(x, y, 3);
  if (c == 0) c = x[18] - y[18];
  if (c == 0) c = memcmp(x + 4, y + 4, 14);
  return c;
}

static int SameChainAndDay(const char* x, const char* y) {
  return memcmp(x, y, 3) == 0 && x[18] == y[18] && memcmp(x + 4, y + 4, 8) == 0;
}

/* Seconds of a 14-digit stamp, every day 86400 seconds. */
static int64_t StampSeconds(const char* s) {
  struct tm t;
  memset(&t, 0, sizeof t);
  char buffer[5];
  memcpy(buffer, s, 4);
  buffer[4] = 0;
  t.tm_year = atoi(buffer) - 1900;
  buffer[2] = 0;
  memcpy(buffer, s + 4, 2);
  t.tm_mon = atoi(buffer) - 1;
  memcpy(buffer, s + 6, 2);
  t.tm_mday = atoi(buffer);
  memcpy(buffer, s + 8, 2);
  t.tm_hour = atoi(buffer);
  memcpy(buffer, s + 10, 2);
  t.tm_min = atoi(buffer);
  memcpy(buffer, s + 12, 2);
  t.tm_sec = atoi(buffer);
  return (int64_t)timegm(&t);
}

/* Lists the directory `fd` once, keeping every name; answers how many. */
static size_t ListOnce(int fd) {
  DIR* listing = fdopendir(dup(fd));
  if (listing == NULL) return 0;
  size_t count = 0, capacity = 1024;
  char** names = malloc(capacity * sizeof *names);
  struct dirent* item;
  while ((item = readdir(listing)) != NULL) {
    if (count == capacity) names = realloc(names, (capacity *= 2) * sizeof *names);
    names[count++] = strdup(item->d_name);
  }
  closedir(listing);
  for (size_t i = 0; i < count; ++i) free(names[i]);
  free(names);
  return count;
}

static int Merge(int dirFd, struct Source* files, size_t count, const char* mergeDir,
                 int listMergeDir, long* merged) {
  int outDir = open(mergeDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (outDir < 0) return Fail("open", mergeDir);
  if (listMergeDir && ListOnce(outDir) == 0) return Fail("list", mergeDir);
  qsort(files, count, sizeof *files, ByChainThenMoment);
  static unsigned char head[kSobRecord + kIndexHead + kIndexEntry * 1700];
  static const unsigned char trailer[kTrailer] = {0xE2};
  for (size_t first = 0; first < count;) {
    size_t end = first + 1;
    while (end < count && SameChainAndDay(files[first].name, files[end].name)) ++end;
    /* Standard names only: 23 characters. */
    const char* finalName = files[end - 1].name;
    char tempName[300];
    snprintf(tempName, sizeof tempName, ".%.256s.tmp", finalName);
    int out = openat(outDir, tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return Fail("create", tempName);
    size_t headSize = kSobRecord + kIndexHead + kIndexEntry * (end - first);
    if (write(out, head, headSize) != (ssize_t)headSize) return Fail("write", tempName);
    for (size_t i = first; i < end; ++i) {
      int in = openat(dirFd, files[i].name, O_RDONLY | O_CLOEXEC);
      if (in < 0) return Fail("open", files[i].name);
      loff_t offset = kSobRecord;
      int64_t left = files[i].payload;
      while (left > 0) {
        ssize_t n = copy_file_range(in, &offset, out, NULL, (size_t)left, 0);
        if (n <= 0) return Fail("copy_file_range", files[i].name);
        left -= n;
      }
      close(in);
    }
    if (write(out, trailer, sizeof trailer) != (ssize_t)sizeof trailer) {
      return Fail("write", tempName);
    }
    if (fsync(out) != 0) return Fail("fsync", tempName);
    close(out);
    if (renameat(outDir, tempName, outDir, finalName) != 0) return Fail("rename", tempName);
    fsync(outDir);
    ++*merged;
    first = end;
  }
  close(outDir);
  return 0;
}

/* Seconds of the cut-off: 38 days before the newest file. */
static int64_t RetentionCutOff(const struct Source* files, size_t count) {
  int64_t newest = 0;
  for (size_t i = 0; i < count; ++i) {
    int64_t s = StampSeconds(files[i].name + 4);
    if (i == 0 || s > newest) newest = s;
  }
  return newest - 38 * 86400;
}

static void Delay(void);
static pthread_mutex_t monthLock = PTHREAD_MUTEX_INITIALIZER;

/* Moves or deletes one old file: one (delayed) call, and a month folder
 * made at the first refusal. */
static int RemoveOld(int dirFd, const char* name, int deleteOld) {
  Delay();
  if (deleteOld) return unlinkat(dirFd, name, 0) == 0 ? 0 : Fail("unlink", name);
  char month[7], target[300];
  memcpy(month, name + 4, 6);
  month[6] = 0;
  snprintf(target, sizeof target, "%s/%s", month, name);
  if (renameat(dirFd, name, dirFd, target) == 0) return 0;
  pthread_mutex_lock(&monthLock);
  int made = errno == ENOENT && (mkdirat(dirFd, month, 0777) == 0 || errno == EEXIST);
  pthread_mutex_unlock(&monthLock);
  if (!made || renameat(dirFd, name, dirFd, target) != 0) return Fail("rename", name);
  return 0;
}

struct OldFiles {
  int dirFd;
  const struct Source* files;
  size_t count;
  int64_t cutOff;
  int deleteOld;
  size_t next;
  long done;
  int failed;
  pthread_mutex_t lock;
};

/* Removes the old file `i` and counts the outcome. */
static void RemoveAndCount(struct OldFiles* old, size_t i) {
  int rc = RemoveOld(old->dirFd, old->files[i].name, old->deleteOld);
  pthread_mutex_lock(&old->lock);
  if (rc != 0)
    old->failed = 1;
  else
    ++old->done;
  pthread_mutex_unlock(&old->lock);
}

static void* RetentionWorker(void* data) {
  struct OldFiles* old = data;
  for (;;) {
    pthread_mutex_lock(&old->lock);
    size_t i = old->next;
    while (i < old->count && StampSeconds(old->files[i].name + 4) >= old->cutOff) ++i;
    old->next = i + 1;
    pthread_mutex_unlock(&old->lock);
    if (i >= old->count) return NULL;
    RemoveAndCount(old, i);
  }
}

/* --chain-order: a worker takes a whole chain (the files sorted by chain
 * and moment) and removes its old files one after the other, oldest first. */
static void* ChainWorker(void* data) {
  struct OldFiles* old = data;
  for (;;) {
    pthread_mutex_lock(&old->lock);
    size_t begin = old->next;
    size_t end = begin;
    while (end < old->count && memcmp(old->files[end].name, old->files[begin].name, 3) == 0 &&
           old->files[end].name[18] == old->files[begin].name[18]) {
      ++end;
    }
    old->next = end;
    pthread_mutex_unlock(&old->lock);
    if (begin >= old->count) return NULL;
    for (size_t i = begin; i < end; ++i) {
      if (StampSeconds(old->files[i].name + 4) >= old->cutOff) continue;
      RemoveAndCount(old, i);
    }
  }
}

static int RemoveOldFiles(int dirFd, struct Source* files, size_t count, int deleteOld, int threads,
                          int chainOrder, long* moved) {
  if (chainOrder) qsort(files, count, sizeof *files, ByChainThenMoment);
  struct OldFiles old = {dirFd, files, count, RetentionCutOff(files, count), deleteOld,
                         0,     0,     0,     PTHREAD_MUTEX_INITIALIZER};
  void* (*worker)(void*) = chainOrder ? ChainWorker : RetentionWorker;
  if (threads <= 1) {
    worker(&old);
  } else {
    pthread_t* workers = malloc((size_t)threads * sizeof *workers);
    for (int t = 0; t < threads; ++t) pthread_create(&workers[t], NULL, worker, &old);
    for (int t = 0; t < threads; ++t) pthread_join(workers[t], NULL);
    free(workers);
  }
  *moved = old.done;
  return old.failed;
}

/* The audit of one file: its first 51 and last 14 bytes, its payload. */
static long delayUs = 0;
static int lockEach = 0;

static void Delay(void) {
  if (delayUs > 0) usleep((useconds_t)delayUs);
}

static int ReadEnds(int dirFd, struct Source* file) {
  unsigned char head[kSobRecord], tail[kTrailer];
  Delay();
  int fd = openat(dirFd, file->name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open", file->name);
  struct stat info;
  if (fstat(fd, &info) != 0) return Fail("stat", file->name);
  if ((delayUs > 0 || lockEach) && flock(fd, LOCK_EX | LOCK_NB) != 0)
    return Fail("lock", file->name);
  Delay();
  if (read(fd, head, sizeof head) < 0) return Fail("read", file->name);
  int64_t size = (int64_t)info.st_size;
  ssize_t got = 0;
  if (size >= kTrailer) {
    Delay();
    got = pread(fd, tail, sizeof tail, size - kTrailer);
  }
  Delay();
  close(fd);
  int oneByteEnd = got == kTrailer && tail[kTrailer - 1] == '1';
  file->payload = size - kSobRecord - (oneByteEnd ? 1 : kTrailer);
  return 0;
}

struct Shared {
  int dirFd;
  struct Source* files;
  size_t count;
  size_t next;
  int failed;
  pthread_mutex_t lock;
};

static void* AuditWorker(void* data) {
  struct Shared* shared = data;
  for (;;) {
    pthread_mutex_lock(&shared->lock);
    size_t i = shared->next++;
    pthread_mutex_unlock(&shared->lock);
    if (i >= shared->count) return NULL;
    if (ReadEnds(shared->dirFd, &shared->files[i]) != 0) shared->failed = 1;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: floor DIR [--lock] [--merge-into MDIR [--list-merge-dir] | --move-old | "
            "--delete-old] [--chain-order]"
            " [--delay-us N --threads T]\n");
    return 2;
  }
  const char* dir = argv[1];
  const char* mergeDir = NULL;
  int moveOld = 0, deleteOld = 0, listMergeDir = 0, chainOrder = 0;
  int threads = 1;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--merge-into") == 0 && i + 1 < argc) {
      mergeDir = argv[++i];
    } else if (strcmp(argv[i], "--list-merge-dir") == 0) {
      listMergeDir = 1;
    } else if (strcmp(argv[i], "--lock") == 0) {
      lockEach = 1;
    } else if (strcmp(argv[i], "--move-old") == 0) {
      moveOld = 1;
    } else if (strcmp(argv[i], "--delete-old") == 0) {
      deleteOld = 1;
    } else if (strcmp(argv[i], "--chain-order") == 0) {
      chainOrder = 1;
    } else if (strcmp(argv[i], "--delay-us") == 0 && i + 1 < argc) {
      delayUs = atol(argv[++i]);
    } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = atoi(argv[++i]);
    } else {
      fprintf(stderr, "floor: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return Fail("open", dir);
  DIR* listing = fdopendir(dup(dirFd));
  if (listing == NULL) return Fail("list", dir);
  size_t count = 0, capacity = 1024;
  struct Source* files = malloc(capacity * sizeof *files);
  struct dirent* item;
  while ((item = readdir(listing)) != NULL) {
    if (item->d_type != DT_REG || item->d_name[0] == '.' || !HasBglExtension(item->d_name)) {
      continue;
    }
    if (count == capacity) files = realloc(files, (capacity *= 2) * sizeof *files);
    snprintf(files[count++].name, sizeof files->name, "%s", item->d_name);
  }
  closedir(listing);

  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) {
      if (ReadEnds(dirFd, &files[i]) != 0) return 1;
    }
  } else {
    struct Shared shared = {dirFd, files, count, 0, 0, PTHREAD_MUTEX_INITIALIZER};
    pthread_t* workers = malloc((size_t)threads * sizeof *workers);
    for (int t = 0; t < threads; ++t) pthread_create(&workers[t], NULL, AuditWorker, &shared);
    for (int t = 0; t < threads; ++t) pthread_join(workers[t], NULL);
    free(workers);
    if (shared.failed) return 1;
  }

  long merged = 0, moved = 0;
  if (mergeDir != NULL || moveOld || deleteOld) {
    for (size_t i = 0; i < count; ++i) {
      if (!IsStandardName(files[i].name)) {
        fprintf(stderr, "floor: not a standard name: %s\n", files[i].name);
        return 2;
      }
    }
  }
  if (mergeDir != NULL && Merge(dirFd, files, count, mergeDir, listMergeDir, &merged) != 0) {
    return 1;
  }
  if ((moveOld || deleteOld) &&
      RemoveOldFiles(dirFd, files, count, deleteOld, threads, chainOrder, &moved) != 0) {
    return 1;
  }
  printf("%zu files read, %ld merged files written, %ld files %s\n", count, merged, moved,
         deleteOld ? "deleted" : "moved");
  free(files);
  close(dirFd);
  return 0;
}
