// Lists of texts, text splitting and trimming, and the error register.
#include "orvo_host.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Keeps each list as one malloc'ed block, a header followed by the entry pointers, with every text
// in a block of its own. Both OLIBCSzListPush and OLIBCStrSep add entries through PushN, which
// gets its slot from Reserve, so any addition may change the caller's list pointer. Trimming works
// in place on a caller's buffer. The error register is separate per-thread state: the list calls
// report through errno and leave it alone.
size_t ListBytes(int slots) {
  return sizeof(OLIBCSzList) + static_cast<size_t>(slots) * sizeof(char*);
}

// Makes room for one more entry, moving the list to a larger block when it
// is full (the caller's pointer is updated).
bool Reserve(OLIBCSzList** list) {
  OLIBCSzList* old = *list;
  if (old->nItem < old->nSize) return true;
  if (old->nSize > INT_MAX / 2) {
    errno = ENOMEM;
    return false;
  }
  // Doubling gains room only because OLIBCSzListAlloc makes at least one slot: 4 full slots become
  // 8, but 0 would stay 0.
  const int slots = old->nSize * 2;
  auto* grown = static_cast<OLIBCSzList*>(std::malloc(ListBytes(slots)));
  if (grown == nullptr) return false;
  grown->nItem = old->nItem;
  grown->nSize = slots;
  std::memcpy(grown->pszItem, old->pszItem,
              static_cast<size_t>(old->nItem) * sizeof(char*));
  // Only the old block is freed; the texts live on, owned through the pointers just copied.
  std::free(old);
  *list = grown;
  return true;
}

// Adds a copy of the first `len` bytes of `text`.
int PushN(OLIBCSzList** list, const char* text, size_t len) {
  if (list == nullptr || *list == nullptr || text == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The copy is made before the list is touched, so if either allocation fails the entries and
  // nItem stay as they were.
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  if (!Reserve(list)) {
    std::free(copy);
    return -1;
  }
  (*list)->pszItem[(*list)->nItem] = copy;
  return ++(*list)->nItem;
}

thread_local int t_err_code = 0;
thread_local const char* t_err_unit = nullptr;
thread_local int t_err_line = 0;

}  // namespace

extern "C" {

OLIBCSzList* OLIBCSzListAlloc(int initial) {
  if (initial < 1) initial = 1;
  if (initial > INT_MAX / 2) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* list = static_cast<OLIBCSzList*>(std::malloc(ListBytes(initial)));
  if (list == nullptr) return nullptr;
  list->nItem = 0;
  list->nSize = initial;
  return list;
}

void OLIBCSzListFree(OLIBCSzList* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->nItem; ++i) std::free(list->pszItem[i]);
  std::free(list);
}

const char* OLIBCSzListGet(const OLIBCSzList* list, int index) {
  if (list == nullptr || index < 0 || index >= list->nItem) {
    errno = EINVAL;
    return nullptr;
  }
  return list->pszItem[index];
}

int OLIBCSzListPush(OLIBCSzList** list, const char* text) {
  if (text == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return PushN(list, text, std::strlen(text));
}

int OLIBCStrSep(const char* text, const char* separators, OLIBCSzList** list) {
  if (text == nullptr || separators == nullptr || list == nullptr ||
      *list == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (*text == '\0') return 0;
  int added = 0;
  const char* start = text;
  for (;;) {
    // For "a,,b" split at "," the lengths are 1, 0 and 1, giving "a", "" and "b". strcspn also
    // stops at the final NUL, which ends the loop after the last piece.
    const size_t len = std::strcspn(start, separators);
    // Pieces added before a failure stay in the list.
    if (PushN(list, start, len) < 0) return -1;
    ++added;
    if (start[len] == '\0') break;
    start += len + 1;
  }
  return added;
}

int OLIBCStrTrimSpace(char* text, int flags) {
  if (text == nullptr || flags != 0) {
    errno = EINVAL;
    return -1;
  }
  size_t begin = 0;
  size_t end = std::strlen(text);
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // For " ab \n" begin is 1 and end is 3, so two bytes move to the front and 2 is returned. Source
  // and target can overlap, hence memmove.
  std::memmove(text, text + begin, end - begin);
  text[end - begin] = '\0';
  return static_cast<int>(end - begin);
}

int OLIBCErrSetEx(int code, const char* unit, int line) {
  t_err_code = code;
  // Only the pointer is kept, so the text must outlive every later OLIBCErrGet on this thread, as
  // a string literal does.
  t_err_unit = unit;
  t_err_line = line;
  return 0;
}

int OLIBCErrGet(const char** unit, int* line) {
  if (unit != nullptr) *unit = t_err_unit;
  if (line != nullptr) *line = t_err_line;
  return t_err_code;
}

}  // extern "C"
