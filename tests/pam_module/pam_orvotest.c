/*
 * pam_orvotest.so: a scripted PAM module for exercising the login library
 * against real libpam.
 *
 * Arguments:  script=FILE  record=FILE
 *
 * The script is read anew at every call. Each line is "PHASE COMMAND ARGS"
 * with PHASE "auth" (pam_sm_authenticate) or "acct" (pam_sm_acct_mgmt);
 * lines of the other phase, empty lines and lines starting with '#' are
 * skipped. Commands run in the order given:
 *
 *   conv [plain|nullresp|negative]  start a conversation call; the "msg"
 *                          lines that follow are its messages (none: a call
 *                          with zero messages). nullresp passes a null place
 *                          for the answers, negative a count of -1.
 *   msg STYLE TEXT         a message of the current call (one is started
 *                          when none is open). STYLE: off, on, error, info or
 *                          a number; TEXT is the rest of the line after one
 *                          blank, kept as it stands (trailing blanks too).
 *   msgnull STYLE          a message whose text is a null pointer.
 *   user NAME              pam_set_item(PAM_USER, NAME).
 *   putenv NAME=VALUE      pam_putenv of the text as it stands.
 *   state VALUE            pam_putenv("orvo-login-state=VALUE").
 *   rc N                   the code this phase returns (default 0).
 *
 * Every call appends "KEY=VALUE" lines to the record file (a backslash in a
 * value is written "\\", a newline "\n"):
 *
 *   PHASE.service, PHASE.user, PHASE.rhost   the items on entry ("(null)"
 *                                            for a null item: see .null)
 *   PHASE.pamenv         one line per pam_getenvlist entry
 *   PHASE.procenv        one line per process environment entry
 *   PHASE.conv.K         the code of conversation call K (0, 1, ...)
 *   PHASE.conv.K.resp    "set" when the answer place was written, else "none"
 *   PHASE.answer.K.I     answer I of call K ("(null)" ... see answer_null)
 *   PHASE.answer_null.K.I  present (empty value) for a null answer
 *   PHASE.rc             the code returned
 *   end.status           the status that pam_end handed to the cleanup of
 *                        the data this module keeps in the handle
 */
#define _GNU_SOURCE
#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char** environ;

#define MAX_MSGS 32
#define DATA_NAME "orvotest-end"

struct call {
  int mode; /* 0 plain, 1 nullresp, 2 negative */
  int count;
  struct pam_message msgs[MAX_MSGS];
  char* texts[MAX_MSGS];
};

static void put_escaped(FILE* f, const char* s) {
  for (; *s; ++s) {
    if (*s == '\\') fputs("\\\\", f);
    else if (*s == '\n') fputs("\\n", f);
    else fputc(*s, f);
  }
}

static void rec(FILE* f, const char* key, const char* value) {
  if (!f) return;
  fputs(key, f);
  fputc('=', f);
  put_escaped(f, value ? value : "(null)");
  fputc('\n', f);
  fflush(f);
}

static void recf(FILE* f, const char* value, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void recf(FILE* f, const char* value, const char* fmt, ...) {
  char key[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(key, sizeof(key), fmt, ap);
  va_end(ap);
  rec(f, key, value);
}

static void end_cleanup(pam_handle_t* pamh, void* data, int error_status) {
  (void)pamh;
  char* path = data;
  if (!(error_status & PAM_DATA_REPLACE)) {
    FILE* f = fopen(path, "a");
    if (f) {
      char buf[32];
      snprintf(buf, sizeof(buf), "%d", error_status & ~PAM_DATA_SILENT);
      rec(f, "end.status", buf);
      fclose(f);
    }
  }
  free(path);
}

static int parse_style(const char* s) {
  if (strcmp(s, "off") == 0) return PAM_PROMPT_ECHO_OFF;
  if (strcmp(s, "on") == 0) return PAM_PROMPT_ECHO_ON;
  if (strcmp(s, "error") == 0) return PAM_ERROR_MSG;
  if (strcmp(s, "info") == 0) return PAM_TEXT_INFO;
  return atoi(s);
}

static void run_call(pam_handle_t* pamh, FILE* f, const char* phase, int k,
                     struct call* c) {
  const void* item = NULL;
  const struct pam_conv* conv = NULL;
  if (pam_get_item(pamh, PAM_CONV, &item) == PAM_SUCCESS) conv = item;
  if (!conv || !conv->conv) {
    recf(f, "no conversation", "%s.conv.%d", phase, k);
    return;
  }
  const struct pam_message* ptrs[MAX_MSGS];
  for (int i = 0; i < c->count; ++i) ptrs[i] = &c->msgs[i];
  struct pam_response* resp = NULL;
  int rc;
  if (c->mode == 1) {
    rc = conv->conv(c->count, ptrs, NULL, conv->appdata_ptr);
  } else {
    rc = conv->conv(c->mode == 2 ? -1 : c->count, ptrs, &resp,
                    conv->appdata_ptr);
  }
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", rc);
  recf(f, buf, "%s.conv.%d", phase, k);
  recf(f, resp ? "set" : "none", "%s.conv.%d.resp", phase, k);
  if (rc == PAM_SUCCESS && resp) {
    for (int i = 0; i < c->count; ++i) {
      if (resp[i].resp) {
        recf(f, resp[i].resp, "%s.answer.%d.%d", phase, k, i);
        free(resp[i].resp);
      } else {
        recf(f, "", "%s.answer_null.%d.%d", phase, k, i);
      }
    }
  }
  free(resp);
}

static void free_call(struct call* c) {
  for (int i = 0; i < c->count; ++i) free(c->texts[i]);
  c->count = 0;
}

static int run_phase(pam_handle_t* pamh, const char* phase, int argc,
                     const char** argv) {
  const char* script = NULL;
  const char* record = NULL;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "script=", 7) == 0) script = argv[i] + 7;
    else if (strncmp(argv[i], "record=", 7) == 0) record = argv[i] + 7;
  }
  FILE* f = record ? fopen(record, "a") : NULL;

  const void* item = NULL;
  char key[64];
  snprintf(key, sizeof(key), "%s.service", phase);
  rec(f, key, pam_get_item(pamh, PAM_SERVICE, &item) == PAM_SUCCESS ? item : NULL);
  item = NULL;
  snprintf(key, sizeof(key), "%s.user", phase);
  rec(f, key, pam_get_item(pamh, PAM_USER, &item) == PAM_SUCCESS ? item : NULL);
  item = NULL;
  snprintf(key, sizeof(key), "%s.rhost", phase);
  rec(f, key, pam_get_item(pamh, PAM_RHOST, &item) == PAM_SUCCESS ? item : NULL);
  char** list = pam_getenvlist(pamh);
  if (list) {
    for (char** e = list; *e; ++e) {
      recf(f, *e, "%s.pamenv", phase);
      free(*e);
    }
    free(list);
  }
  for (char** e = environ; e && *e; ++e) recf(f, *e, "%s.procenv", phase);

  if (record) {
    char* copy = strdup(record);
    if (copy && pam_set_data(pamh, DATA_NAME, copy, end_cleanup) != PAM_SUCCESS)
      free(copy);
  }

  int result = PAM_SUCCESS;
  int calls = 0;
  struct call c;
  int open_call = 0;
  c.count = 0;
  FILE* s = script ? fopen(script, "r") : NULL;
  char* line = NULL;
  size_t cap = 0;
  ssize_t len;
  while (s && (len = getline(&line, &cap, s)) >= 0) {
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    if (len == 0 || line[0] == '#') continue;
    size_t plen = strlen(phase);
    if (strncmp(line, phase, plen) != 0 || line[plen] != ' ') continue;
    char* cmd = line + plen + 1;
    char* arg = strchr(cmd, ' ');
    if (arg) *arg++ = '\0';
    else arg = cmd + strlen(cmd);

    if (strcmp(cmd, "msg") == 0 || strcmp(cmd, "msgnull") == 0) {
      if (!open_call) {
        open_call = 1;
        c.mode = 0;
        c.count = 0;
      }
      if (c.count >= MAX_MSGS) continue;
      char* text = strchr(arg, ' ');
      if (text) *text++ = '\0';
      else text = arg + strlen(arg);
      struct pam_message* m = &c.msgs[c.count];
      m->msg_style = parse_style(arg);
      c.texts[c.count] = strcmp(cmd, "msg") == 0 ? strdup(text) : NULL;
      m->msg = c.texts[c.count];
      c.count++;
      continue;
    }
    if (open_call) {
      run_call(pamh, f, phase, calls++, &c);
      free_call(&c);
      open_call = 0;
    }
    if (strcmp(cmd, "conv") == 0) {
      open_call = 1;
      c.count = 0;
      c.mode = strcmp(arg, "nullresp") == 0 ? 1 : strcmp(arg, "negative") == 0 ? 2 : 0;
    } else if (strcmp(cmd, "user") == 0) {
      pam_set_item(pamh, PAM_USER, arg);
    } else if (strcmp(cmd, "putenv") == 0) {
      pam_putenv(pamh, arg);
    } else if (strcmp(cmd, "state") == 0) {
      char* pair = NULL;
      if (asprintf(&pair, "orvo-login-state=%s", arg) >= 0) {
        pam_putenv(pamh, pair);
        free(pair);
      }
    } else if (strcmp(cmd, "rc") == 0) {
      result = atoi(arg);
    }
  }
  if (open_call) {
    run_call(pamh, f, phase, calls++, &c);
    free_call(&c);
  }
  free(line);
  if (s) fclose(s);

  char buf[32];
  snprintf(buf, sizeof(buf), "%d", result);
  snprintf(key, sizeof(key), "%s.rc", phase);
  rec(f, key, buf);
  if (f) fclose(f);
  return result;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int flags, int argc,
                                   const char** argv) {
  (void)flags;
  return run_phase(pamh, "auth", argc, argv);
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* pamh, int flags, int argc,
                              const char** argv) {
  (void)pamh; (void)flags; (void)argc; (void)argv;
  return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* pamh, int flags, int argc,
                                const char** argv) {
  (void)flags;
  return run_phase(pamh, "acct", argc, argv);
}
