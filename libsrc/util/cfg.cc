// INI configuration files: load and split in place, look up, edit the entry table, and write the
// file back in the normalised layout, noticing changes on disk by size, time and MD5 digest.
#include "util/cfg.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <md5.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/strutil.h"

namespace {

constexpr int kFirstCapacity = 205;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool is_line_end(char c) { return c == '\n' || c == '\r' || c == '\x1a'; }

char *skip_blanks(char *p) {
  while (is_blank(*p)) ++p;
  return p;
}

void trim_end(char *text) {
  size_t n = strlen(text);
  while (n > 0 && is_blank(text[n - 1])) text[--n] = '\0';
}

char *copy_text(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text) + 1;
  auto *copy = static_cast<char *>(malloc(n));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

// A comment line "introduces" what follows when written with a blank or a second ';' after its ';'.
bool is_introducing_comment(const cfg_entry &entry) {
  return entry.section == nullptr && entry.value == nullptr && entry.comment != nullptr &&
         (is_blank(entry.comment[0]) || entry.comment[0] == ';');
}

bool is_comment_line(const cfg_entry &entry) {
  return entry.section == nullptr && entry.value == nullptr;
}

void forget_current(cfg_file *cfg, const char *text) {
  if (text == nullptr) return;
  if (cfg->cur_section == text) cfg->cur_section = nullptr;
  if (cfg->cur_key == text) cfg->cur_key = nullptr;
  if (cfg->cur_value == text) cfg->cur_value = nullptr;
}

// Gives the entry a value of its own (`copy`, taken over), freeing the one it owned.
void take_value(cfg_file *cfg, cfg_entry &entry, char *copy) {
  if (entry.owned & CFG_OWN_VALUE) {
    forget_current(cfg, entry.value);
    free(entry.value);
  }
  entry.value = copy;
  entry.owned |= CFG_OWN_VALUE;
}

void free_owned(cfg_file *cfg, cfg_entry &entry) {
  struct {
    u16 bit;
    char *text;
  } texts[] = {{CFG_OWN_SECTION, entry.section},
               {CFG_OWN_KEY, entry.key},
               {CFG_OWN_VALUE, entry.value},
               {CFG_OWN_COMMENT, entry.comment}};
  for (auto &t : texts) {
    if (!(entry.owned & t.bit)) continue;
    forget_current(cfg, t.text);
    free(t.text);
  }
  entry.owned = 0;
}

void free_entries(cfg_file *cfg) {
  for (int i = 0; i < cfg->entry_count; ++i) free_owned(cfg, cfg->entries[i]);
  free(cfg->entries);
  cfg->entries = nullptr;
  cfg->entry_count = cfg->entry_capacity = 0;
}

bool reserve(cfg_file *cfg, int needed) {
  if (needed <= cfg->entry_capacity) return true;
  int capacity = cfg->entry_capacity == 0 ? kFirstCapacity : needed + cfg->entry_capacity + cfg->entry_capacity / 2;
  if (capacity < needed) capacity = needed;
  auto *grown = static_cast<cfg_entry *>(realloc(cfg->entries, static_cast<size_t>(capacity) * sizeof(cfg_entry)));
  if (grown == nullptr) return false;
  cfg->entries = grown;
  cfg->entry_capacity = capacity;
  return true;
}

// The ';' that begins a value's comment: one that begins the value or follows a blank, outside
// quotes; none when the whole text is value.
const char *find_value_comment(const char *value) {
  char quote = 0;
  for (const char *p = value; *p != '\0'; ++p) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == ';' && (p == value || is_blank(p[-1]))) {
      return p;
    }
  }
  return nullptr;
}

// Cuts a value at its comment (above); answers the comment.
char *split_value_comment(char *value) {
  char *p = const_cast<char *>(find_value_comment(value));
  if (p == nullptr) return nullptr;
  *p = '\0';
  trim_end(value);
  return p + 1;
}

// Splits the image into entries in place.
bool parse(cfg_file *cfg) {
  char *p = cfg->image;
  char *end = cfg->image + cfg->size;
  while (p < end) {
    while (p < end && is_line_end(*p)) ++p;
    if (p >= end) break;
    char *line = p;
    while (p < end && !is_line_end(*p)) ++p;
    if (p < end) *p++ = '\0';
    trim_end(line);

    bool is_indented = is_blank(*line);
    line = skip_blanks(line);
    char *section = nullptr, *key = nullptr, *value = nullptr, *comment = nullptr;
    if (*line == '[') {
      char *name = skip_blanks(line + 1);
      char *close = strchr(name, ']');
      if (close == nullptr) continue;
      *close = '\0';
      trim_end(name);
      if (*name == '\0') continue;
      section = name;
      char *after = skip_blanks(close + 1);
      if (*after == ';') comment = after + 1;
    } else if (*line == ';') {
      comment = line + 1;
    } else if (is_indented) {
      value = line;
      comment = split_value_comment(value);
    } else {
      char *equals = strchr(line, '=');
      if (equals == nullptr) continue;  // not an entry; dropped at the next commit
      *equals = '\0';
      trim_end(line);
      key = line;
      value = skip_blanks(equals + 1);
      comment = split_value_comment(value);
    }
    if (QOR_Cfg_storeentry(cfg, section, key, value, comment, 0) == nullptr) return false;
  }
  cfg->state = CFG_LOADED;
  return true;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads exactly size bytes of path into a new terminated buffer.
char *read_file(const char *path, long size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto *buffer = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
  long done = 0;
  while (buffer != nullptr && done < size) {
    ssize_t n = read(fd, buffer + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      free(buffer);
      buffer = nullptr;
      break;
    }
    done += n;
  }
  close(fd);
  if (buffer != nullptr) buffer[size] = '\0';
  return buffer;
}

void remove_range(cfg_file *cfg, int first, int end) {
  for (int i = first; i < end; ++i) free_owned(cfg, cfg->entries[i]);
  memmove(&cfg->entries[first], &cfg->entries[end], static_cast<size_t>(cfg->entry_count - end) * sizeof(cfg_entry));
  cfg->entry_count -= end - first;
  if (cfg->cursor > first) cfg->cursor = cfg->cursor >= end ? cfg->cursor - (end - first) : first;
}

// Removes [first, end) together with the introducing comment lines directly before first.
void delete_range(cfg_file *cfg, int first, int end) {
  while (first > 0 && is_introducing_comment(cfg->entries[first - 1])) --first;
  remove_range(cfg, first, end);
}

// True when a key line holding value and then comment (as render writes it) reads back value.
// A quote the value leaves open would carry the reader over the ';' into the comment.
bool reads_back_with_comment(const char *value, const char *comment) {
  if (comment == nullptr) return true;
  std::string line = std::string(value) + "\t;" + comment;
  const char *found = find_value_comment(line.c_str());
  if (found == nullptr) return false;
  std::string read(line.c_str(), static_cast<size_t>(found - line.c_str()));
  while (!read.empty() && is_blank(read.back())) read.pop_back();
  return read == value;
}

// Puts a line at index at; the caller has made room with reserve.
void place_line(cfg_file *cfg, int at, const cfg_entry &line) {
  memmove(&cfg->entries[at + 1], &cfg->entries[at], static_cast<size_t>(cfg->entry_count - at) * sizeof(cfg_entry));
  cfg->entries[at] = line;
  cfg->entry_count++;
  if (cfg->cursor > at) cfg->cursor++;
}

// Puts a comment line of its own at index at (the comment text is copied).
bool insert_comment_line(cfg_file *cfg, int at, const char *comment) {
  if (!reserve(cfg, cfg->entry_count + 1)) return false;
  char *copy = copy_text(comment);
  if (copy == nullptr) return false;
  place_line(cfg, at, cfg_entry{nullptr, nullptr, nullptr, copy, CFG_OWN_COMMENT});
  return true;
}

bool insert_entry(cfg_file *cfg, int at, const char *key, const char *value) {
  if (!reserve(cfg, cfg->entry_count + 1)) return false;
  char *key_copy = copy_text(key), *value_copy = copy_text(value);
  if (key_copy == nullptr || value_copy == nullptr) {
    free(key_copy);
    free(value_copy);
    return false;
  }
  place_line(cfg, at, cfg_entry{nullptr, key_copy, value_copy, nullptr, CFG_OWN_KEY | CFG_OWN_VALUE});
  return true;
}

int find_section(const cfg_file *cfg, const char *section) {
  for (int i = 0; i < cfg->entry_count; ++i)
    if (cfg->entries[i].section != nullptr && stricmp(cfg->entries[i].section, section) == 0) return i;
  return -1;
}

int next_section(const cfg_file *cfg, int from) {
  int i = from;
  while (i < cfg->entry_count && cfg->entries[i].section == nullptr) ++i;
  return i;
}

// Texts that would break a line apart, or be read back as another kind of line, are refused.
bool has_line_end(const char *text) { return strpbrk(text, "\r\n\x1a") != nullptr; }

bool is_acceptable(const char *section, const char *key, const char *value) {
  if (*section == '\0' || has_line_end(section) || strchr(section, ']') != nullptr) return false;
  if (key != nullptr) {
    // An indented line reads back as a continuation of the key before it.
    if (*key == '\0' || is_blank(*key) || *key == '[' || *key == ';') return false;
    if (has_line_end(key) || strchr(key, '=') != nullptr) return false;
  }
  if (value != nullptr && QOR_Cfg_value_problem(value) != nullptr) return false;
  return true;
}

// ---- Output ----

std::string render(const cfg_file *cfg) {
  std::string out;
  bool is_section_written = false;
  int width = 0;
  auto append_comment = [&out](const cfg_entry &e) {
    if (e.comment != nullptr) out.append("\t;").append(e.comment);
  };
  for (int i = 0; i < cfg->entry_count; ++i) {
    const cfg_entry &e = cfg->entries[i];
    if (e.section != nullptr) {
      if (is_section_written) out += '\n';
      out.append("[").append(e.section).append("]");
      append_comment(e);
      is_section_written = true;
      width = 0;
      for (int j = i + 1; j < cfg->entry_count && cfg->entries[j].section == nullptr; ++j)
        if (cfg->entries[j].key != nullptr) {
          int n = static_cast<int>(strlen(cfg->entries[j].key));
          if (n > width) width = n;
        }
    } else if (e.key != nullptr) {
      out += e.key;
      if (width > 0) out.append(static_cast<size_t>(width) - strlen(e.key), ' ');
      out.append(" = ").append(e.value != nullptr ? e.value : "");
      append_comment(e);
    } else if (e.value != nullptr) {
      out.append("  ").append(e.value);
      append_comment(e);
    } else {
      if (is_section_written && is_introducing_comment(e)) {
        int j = i + 1;
        while (j < cfg->entry_count && is_comment_line(cfg->entries[j])) ++j;
        if (j < cfg->entry_count && cfg->entries[j].section != nullptr) {
          // These comments introduce the next section, which then gets no empty line of its own.
          out += '\n';
          is_section_written = false;
        }
      }
      out.append(";").append(e.comment != nullptr ? e.comment : "");
    }
    out += '\n';
  }
  return out;
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int QOR_Cfg_init(cfg_file **handle, const char *path) { return QOR_Cfg_init2(handle, path, 0); }

int QOR_Cfg_init2(cfg_file **handle, const char *path, int create) {
  *handle = nullptr;
  auto *cfg = static_cast<cfg_file *>(calloc(1, sizeof(cfg_file)));
  if (cfg == nullptr) return -1;
  cfg->path = copy_text(path);
  if (cfg->path == nullptr) {
    free(cfg);
    return -1;
  }
  if (create) {
    struct stat status;
    if (stat(path, &status) != 0) {
      int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) close(fd);
    }
  }
  if (QOR_Cfg_refresh(cfg) < 0) {
    QOR_Cfg_done(cfg);
    return -1;
  }
  *handle = cfg;
  return 0;
}

int QOR_Cfg_freeimage(cfg_file *cfg) {
  free_entries(cfg);
  free(cfg->image);
  char *path = cfg->path;
  *cfg = cfg_file{};
  cfg->path = path;
  return 0;
}

int QOR_Cfg_done(cfg_file *cfg) {
  if (cfg == nullptr) return 0;
  QOR_Cfg_freeimage(cfg);
  free(cfg->path);
  free(cfg);
  return 0;
}

int QOR_Cfg_refresh(cfg_file *cfg) {
  struct stat status;
  if (stat(cfg->path, &status) != 0) return -1;
  if (cfg->modified) QOR_Cfg_freeimage(cfg);
  bool is_loaded = (cfg->state & CFG_LOADED) != 0;
  if (is_loaded && cfg->size == static_cast<long>(status.st_size) && same_time(cfg->mtime, status.st_mtim))
    return 0;
  if (status.st_size < 0 || status.st_size >= LONG_MAX) return -1;
  long size = static_cast<long>(status.st_size);
  char *image = read_file(cfg->path, size);
  if (image == nullptr) return -1;

  unsigned char digest[16];
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const uint8_t *>(image), static_cast<size_t>(size));
  MD5Final(digest, &context);
  if (is_loaded && memcmp(digest, cfg->digest, sizeof digest) == 0) {
    free(image);  // touched but not changed: the stored size and time stay as they were
    return 0;
  }

  QOR_Cfg_freeimage(cfg);
  memcpy(cfg->digest, digest, sizeof digest);
  cfg->image = image;
  cfg->size = size;
  cfg->mtime = status.st_mtim;
  if (!parse(cfg)) {
    QOR_Cfg_freeimage(cfg);
    return -1;
  }
  return 1;
}

cfg_entry *QOR_Cfg_storeentry(cfg_file *cfg, const char *section, const char *key, const char *value,
                              const char *comment, int copy) {
  if (!reserve(cfg, cfg->entry_count + 1)) return nullptr;
  cfg_entry entry{const_cast<char *>(section), const_cast<char *>(key), const_cast<char *>(value),
                  const_cast<char *>(comment), 0};
  if (copy) {
    char *texts[4] = {nullptr, nullptr, nullptr, nullptr};
    const char *given[4] = {section, key, value, comment};
    const u16 bits[4] = {CFG_OWN_SECTION, CFG_OWN_KEY, CFG_OWN_VALUE, CFG_OWN_COMMENT};
    for (int i = 0; i < 4; ++i) {
      if (given[i] == nullptr) continue;
      texts[i] = copy_text(given[i]);
      if (texts[i] == nullptr) {
        for (char *t : texts) free(t);
        return nullptr;
      }
      entry.owned |= bits[i];
    }
    entry.section = texts[0];
    entry.key = texts[1];
    entry.value = texts[2];
    entry.comment = texts[3];
  }
  cfg->entries[cfg->entry_count] = entry;
  return &cfg->entries[cfg->entry_count++];
}

int QOR_Cfg_rewind(cfg_file *cfg) {
  if (!(cfg->state & CFG_LOADED)) return -1;
  cfg->cursor = 0;
  cfg->state = CFG_LOADED;
  return 0;
}

int QOR_Cfg_nextentry(cfg_file *cfg) {
  if (!(cfg->state & CFG_LOADED)) return -1;
  cfg->state &= static_cast<u16>(~CFG_KIND_MASK);
  cfg->cur_key = cfg->cur_value = nullptr;
  while (cfg->cursor < cfg->entry_count) {
    const cfg_entry &e = cfg->entries[cfg->cursor++];
    if (e.section != nullptr) {
      cfg->cur_section = e.section;
      cfg->state |= CFG_KIND_SECTION;
      return 0;
    }
    if (e.value == nullptr) continue;
    cfg->cur_value = e.value;
    if (e.key != nullptr) {
      cfg->cur_key = e.key;
      cfg->state |= CFG_KIND_VALUE;
    } else {
      cfg->state |= CFG_KIND_CONTINUATION;
    }
    return 0;
  }
  cfg->state |= CFG_AT_END;
  return -1;
}

int QOR_Cfg_find(cfg_file *cfg, const char *section, const char *key) {
  if (QOR_Cfg_rewind(cfg) != 0) return -1;
  bool is_inside = false;
  while (QOR_Cfg_nextentry(cfg) == 0) {
    if (QOR_CFG_KIND(cfg) == CFG_KIND_SECTION) {
      if (is_inside) return -1;
      if (stricmp(cfg->cur_section, section) != 0) continue;
      if (key == nullptr) return 0;
      is_inside = true;
    } else if (is_inside && QOR_CFG_KIND(cfg) == CFG_KIND_VALUE && stricmp(cfg->cur_key, key) == 0) {
      return 0;
    }
  }
  return -1;
}

const char *QOR_Cfg_value_problem(const char *value) {
  if (has_line_end(value)) return "a line end";
  size_t n = strlen(value);
  // The reader skips the blanks after '=' and trims those at the end of the line.
  if (n > 0 && (is_blank(value[0]) || is_blank(value[n - 1]))) return "a blank at its start or end";
  if (find_value_comment(value) != nullptr) return "a ';' that would start a comment";
  return nullptr;
}

int QOR_Cfg_write(cfg_file *cfg, const char *section, const char *key, const char *value) {
  if (!(cfg->state & CFG_LOADED) || section == nullptr) return -1;
  if (!is_acceptable(section, key, value)) return -1;
  int head = find_section(cfg, section);
  if (head < 0) {
    if (key == nullptr || value == nullptr) return 0;
    if (QOR_Cfg_storeentry(cfg, section, nullptr, nullptr, nullptr, 1) == nullptr) return -1;
    if (QOR_Cfg_storeentry(cfg, nullptr, key, value, nullptr, 1) == nullptr) {
      remove_range(cfg, cfg->entry_count - 1, cfg->entry_count);
      return -1;
    }
    cfg->modified = 1;
    return 0;
  }

  int end = next_section(cfg, head + 1);
  if (key == nullptr) {
    // The comment lines that introduce the next section stay with it.
    int last = end;
    if (end < cfg->entry_count)
      while (last > head + 1 && is_introducing_comment(cfg->entries[last - 1])) --last;
    delete_range(cfg, head, last);
    cfg->modified = 1;
    return 0;
  }

  for (int i = head + 1; i < end; ++i) {
    cfg_entry &e = cfg->entries[i];
    if (e.key == nullptr || stricmp(e.key, key) != 0) continue;
    if (value == nullptr) {
      // The key's continuation lines belong to its value and go with it.
      int after = i + 1;
      while (after < end && cfg->entries[after].key == nullptr && cfg->entries[after].value != nullptr) ++after;
      delete_range(cfg, i, after);
    } else {
      char *copy = copy_text(value);
      if (copy == nullptr) return -1;
      if (!reads_back_with_comment(value, e.comment)) {
        // The line's comment moves to a line of its own just above the key, so that neither the
        // value nor the comment is lost.
        if (!insert_comment_line(cfg, i, e.comment)) {
          free(copy);
          return -1;
        }
        cfg_entry &moved = cfg->entries[i + 1];
        if (moved.owned & CFG_OWN_COMMENT) free(moved.comment);
        moved.owned &= static_cast<u16>(~CFG_OWN_COMMENT);
        moved.comment = nullptr;
        take_value(cfg, moved, copy);
        cfg->modified = 1;
        return 0;
      }
      take_value(cfg, e, copy);
    }
    cfg->modified = 1;
    return 0;
  }
  if (value == nullptr) return 0;
  if (!insert_entry(cfg, end, key, value)) return -1;
  cfg->modified = 1;
  return 0;
}

int QOR_Cfg_commit(cfg_file *cfg) {
  if (!(cfg->state & CFG_LOADED)) return -1;
  if (!cfg->modified) return 0;

  std::string text = render(cfg);
  // Write beside the real file (through a link, to its target), then rename over it, so that a full
  // disk or a failed write never leaves a half-written file in its place.
  char *resolved = realpath(cfg->path, nullptr);
  std::string target = resolved != nullptr ? resolved : cfg->path;
  free(resolved);
  std::string temporary = target + ".XXXXXX";
  int fd = mkstemp(&temporary[0]);
  if (fd < 0) return -1;
  struct stat old_status;
  if (stat(target.c_str(), &old_status) == 0) {
    // Keep the old file's owner (best effort: only root may give files away) and mode.
    if (fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
    }
    fchmod(fd, old_status.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  bool is_written = write_all(fd, text) && fsync(fd) == 0;
  if (close(fd) != 0) is_written = false;
  if (!is_written || rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return -1;
  }

  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  MD5Final(cfg->digest, &context);
  cfg->modified = 0;
  return 0;
}
