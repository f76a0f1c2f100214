// The publisher's run: variables, output files, layout, mail, and the move of the results.
#include "logvane/tools/publisher.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logvane/chart/compact_hash.h"
#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/common/os.h"
#include "logvane/tools/perl_config.h"
#include "logvane/tools/publish.h"

namespace {

HTab* vars = nullptr;
FILE* toc_stream = nullptr;
FILE* txt_stream = nullptr;
FILE* html_stream = nullptr;
FILE* mail_stream = nullptr;
std::string temp_base;
std::string html_path, mail_path;

const char kNoEnvironment[] =
    "Publisher Error:\nIn function: %s\nCan't find Logvane environment.\nYou must run this "
    "application using Logvane's dispatcher\n";

// LOGVANE_OUT, or the end of the run with status -3 naming the function that needed it.
std::string OutFolder(const char* function) {
  const char* out = OSGetEnv("LOGVANE_OUT");
  if (out == nullptr) {
    fprintf(stderr, kNoEnvironment, function);
    exit(-3);
  }
  return out;
}

std::string TmpPath(const char* function, const std::string& extension) {
  return OutFolder(function) + "tmp/" + temp_base + extension;
}

void RenameTmpFile(const std::string& extension, const std::string& target) {
  std::string from = TmpPath("RenameTmpFile", extension);
  std::string to = OutFolder("RenameTmpFile") + target + extension;
  if (OSRenameFile(from.c_str(), to.c_str()) != 0) {
    OSCorrectPath(&from[0]);
    OSCorrectPath(&to[0]);
    ExitWithError("Can't rename file:\n%s\n%s\n", from.c_str(), to.c_str());
  }
}

void RemoveTmpFile(const std::string& extension) {
  OSRemoveFile(TmpPath("RemoveTmpFile", extension).c_str());
}

bool HasLineBreakOrControl(const char* text, bool newlines_allowed) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p == '\n' && newlines_allowed) continue;
    if (*p < 0x20 || *p == 0x7f) return true;
  }
  return false;
}

// Mails tmp/TempBase + extension to the Address list: 1 sent, 0 for a missing file, -1 when
// the mailer failed.
int EMailTmpFile(const char* extension, const std::string& subject) {
  const char* base = GetVariable(vars, "TempBase");
  if (base == nullptr || *base == '\0' || extension == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "EMailTmpFile");
  }
  const char* address = GetVariable(vars, "Address");
  if (address == nullptr || *address == '\0' || HasLineBreakOrControl(address, true)) {
    ExitWithError("\nLogvane Error:\nInvalid email address");
  }
  std::string to = address;
  while (!to.empty() && to.back() == '\n') to.pop_back();
  for (char& c : to) {
    if (c == '\n') c = ',';
  }
  std::string path = TmpPath("EMailTmpFile", extension);
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  struct stat info;
  long size = fstat(fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : 0;
  char* text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
  if (text == nullptr) {
    fclose(file);
    ExitWithError(LV_OUT_OF_MEMORY "%d bytes for an email message buffer", static_cast<int>(size));
  }
  size_t got = fread(text, 1, static_cast<size_t>(size), file);
  text[got] = '\0';
  fclose(file);
  int sent = OSSendEmail(OSGetEnv("MAIL_SERVICE"), to.c_str(), nullptr, nullptr, subject.c_str(),
                         text);
  free(text);
  return sent ? 1 : -1;
}

void CloseStream(FILE** stream) {
  if (*stream != nullptr && *stream != stdout) fclose(*stream);
  *stream = nullptr;
}

int IntegerSetting(const char* name, bool required) {
  const char* text = required ? GetFormValue(vars, name) : GetVariable(vars, name);
  return text != nullptr ? atoi(text) : 0;
}

}  // namespace

extern "C" FILE* PublisherCreateTmpFile(const char* extension) {
  std::string path = TmpPath("CreateTmpFile", extension != nullptr ? extension : "");
  // A new file, never one through a link left at the name.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) close(fd);
    ExitWithError("\nLogvane Error:\nI/O\nCan't create temp file %s\n", path.c_str());
  }
  OSChangeMod(path.c_str(), "rw");
  return stream;
}

extern "C" void PublisherCleanUp(int) {
  KillHTab(vars);
  vars = nullptr;
  if (html_stream != nullptr) {
    CloseStream(&html_stream);
    unlink(html_path.c_str());
  }
  if (mail_stream != nullptr) {
    CloseStream(&mail_stream);
    unlink(mail_path.c_str());
  }
  CloseStream(&toc_stream);
  CloseStream(&txt_stream);
  OSCleanUp();
}

extern "C" int PublisherMain(int argc, char** argv) {
  if (argc != 4) return -2;
  // Both names are joined to the output folders, and the program may be started directly as a
  // CGI program: a name that leads out of the folders is refused. Without a plain settings
  // name there is no tmp file to hold the message, so it goes to standard error.
  if (!IsPlainName(argv[1])) {
    fputs("Form Error\nThe settings name must be a plain file name\n", stderr);
    return -1;
  }
  temp_base = argv[1];
  const std::string name_base = argv[2];
  const char* layout = argv[3];

  OSInit();
  vars = NewHTab(19);
  vars->freeValue = FreeVariableValue;
  const char* out = OSGetEnv("LOGVANE_OUT");
  if (out == nullptr) ExitWithError("Environment Error\nMissing Logvane_OUT\n");
  if (!IsPlainName(name_base.c_str())) {
    ExitWithError("Form Error\nNameBase must be a plain file name, not '%s'\n", name_base.c_str());
  }
  const char* multi_user = OSGetEnv("LOGVANE_MULTIUSER");
  const char* user_id = multi_user != nullptr && strcasecmp(multi_user, "YES") == 0
                            ? OSGetEnv("LOGVANE_USERID")
                            : nullptr;

  const std::string txt_path = TmpPath("OpenDataFiles", ".txt");
  const std::string toc_path = TmpPath("OpenDataFiles", ".toc");
  txt_stream = fopen(txt_path.c_str(), "r");
  if (txt_stream == nullptr) {
    ExitWithError("\nLogvane Error:\nI/O\nCan't open %s for reading\n", txt_path.c_str());
  }
  toc_stream = fopen(toc_path.c_str(), "r");
  if (toc_stream == nullptr) {
    ExitWithError("\nLogvane Error:\nI/O\nCan't open %s for reading\n", toc_path.c_str());
  }
  struct stat txt_info;
  long txt_size = fstat(fileno(txt_stream), &txt_info) == 0 ? static_cast<long>(txt_info.st_size) : 0;

  const char* config_path = OSGetEnv("LOGVANE_CONFIG");
  if (config_path == nullptr) ExitWithError(LV_BAD_ARGUMENT "ReadConfig");
  FILE* config = fopen(config_path, "r");
  if (config == nullptr) ExitWithError("\nLogvane Error:\nI/O\nCan't open %s for reading", config_path);
  ReadPerlConfigStream(config, vars, 8190);
  fclose(config);
  for (const char* name : {"DISPATCHER_URL", "LOGVANE_OUT"}) {
    if (const char* value = OSGetEnv(name)) SetVariable(vars, name, value);
  }
  SetVariable(vars, "NameBase", name_base.c_str());
  SetVariable(vars, "PRODUCT_NAME", PUBLISHER_PRODUCT_NAME);
  SetVariable(vars, "TempBase", temp_base.c_str());

  const std::string settings_path = TmpPath("GetFormInput", "");
  FILE* settings = fopen(settings_path.c_str(), "r");
  if (settings == nullptr) {
    ExitWithError("\nLogvane Error:\nI/O\nCan't open '%s' for reading", settings_path.c_str());
  }
  struct stat settings_info;
  long settings_size =
      fstat(fileno(settings), &settings_info) == 0 ? static_cast<long>(settings_info.st_size) : 0;
  ReadFormFormat(vars, settings, settings_size);
  fclose(settings);

  const bool deliver_web = IntegerSetting("DeliverWeb", true) == 1;
  const bool deliver_mail = IntegerSetting("DeliverMail", false) == 1;
  const bool email_tab = IntegerSetting("EmailTab", false) == 1;
  const char* stand_alone = OSGetEnv("STAND_ALONE");
  const bool screen = stand_alone != nullptr && strcmp(stand_alone, "YES") == 0;
  // Header lines are made from these; a line break in them would add header lines of its own.
  if ((deliver_mail || email_tab) &&
      (user_id != nullptr && HasLineBreakOrControl(user_id, false))) {
    ExitWithError("\nLogvane Error:\nInvalid email address");
  }
  if (deliver_mail || email_tab) {
    const char* address = GetVariable(vars, "Address");
    if (address == nullptr || *address == '\0' || HasLineBreakOrControl(address, true)) {
      ExitWithError("\nLogvane Error:\nInvalid email address");
    }
  }

  int flags = 0;
  if (deliver_web) {
    html_path = TmpPath("CreateTmpFile", ".html");
    html_stream = PublisherCreateTmpFile(".html");
    flags |= PUBLISH_WEB;
  }
  if (deliver_mail) {
    mail_path = TmpPath("CreateTmpFile", ".mail");
    mail_stream = PublisherCreateTmpFile(".mail");
    flags |= PUBLISH_MAIL;
  }
  if (email_tab) flags |= PUBLISH_SPREADSHEET;
  if (screen) flags |= PUBLISH_SCREEN;

  PublishReport(layout, toc_stream, txt_stream, txt_size, html_stream, mail_stream, flags, vars);
  fflush(stdout);
  CloseStream(&toc_stream);
  CloseStream(&txt_stream);
  if (html_stream != nullptr && (fflush(html_stream) != 0 || ferror(html_stream))) {
    ExitWithError("\nLogvane Error:\nI/O\nCan't write %s\n", html_path.c_str());
  }
  CloseStream(&html_stream);

  const std::string for_user = user_id != nullptr ? std::string(" for ") + user_id : "";
  bool mail_failed = false;
  if (deliver_mail) {
    if (fflush(mail_stream) != 0 || ferror(mail_stream)) {
      ExitWithError("\nLogvane Error:\nI/O\nCan't write %s\n", mail_path.c_str());
    }
    CloseStream(&mail_stream);
    if (EMailTmpFile(".mail", std::string(PUBLISHER_PRODUCT_NAME) + " statistics" + for_user) < 0) {
      mail_failed = true;
    }
  }
  if (email_tab &&
      EMailTmpFile(".txt", std::string(PUBLISHER_PRODUCT_NAME) + " spreadsheet file" + for_user) < 0) {
    mail_failed = true;
  }

  if (deliver_web) RenameTmpFile(".html", name_base);
  if (deliver_mail) RemoveTmpFile(".mail");
  RenameTmpFile(".txt", name_base);
  RenameTmpFile(".toc", name_base);
  RenameTmpFile("", name_base + ".set");
  PublisherCleanUp(0);

  if (mail_failed) {
    // Reported after the run is complete, so the report itself is not lost.
    const char message[] = "\nLogvane Error:\nMail\nThe mail program could not send the report\n";
    if (OSGetEnv("STAND_ALONE") != nullptr) {
      fprintf(stderr, "Logvane halted:\n%s", message);
    } else if (FILE* err = PublisherCreateTmpFile(".err")) {
      fputs(message, err);
      fclose(err);
    }
    return PUBLISHER_MAIL_FAILED;
  }
  return 0;
}
