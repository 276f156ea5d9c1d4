// A full login (OrvoPAMLogin_V3) against the bare libpam sequence that it
// cannot do without: pam_start, pam_authenticate, pam_acct_mgmt, pam_end,
// with a conversation that answers the password prompt. Both run the same
// PAM service with the project's scripted test module, through pam_wrapper
// (LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=...).
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "login.h"

namespace {

using orvo_bench::Clock;
using orvo_bench::Fail;
using orvo_bench::Nanos;
using orvo_bench::Samples;

constexpr char kService[] = "orvobench";
constexpr char kUser[] = "benchuser";
constexpr char kPassword[] = "correct horse";
constexpr char kPrompt[] = "Password: ";
constexpr double kTarget = 1.15;

// The floor's conversation: answers echo-off prompts with the password and
// echo-on prompts with the user, and ignores the rest.
int Conversation(int n, const struct pam_message** msg, struct pam_response** resp,
                 void* appdata) {
  if (n <= 0 || !resp) return PAM_CONV_ERR;
  auto* answers = static_cast<pam_response*>(calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!answers) return PAM_CONV_ERR;
  for (int i = 0; i < n; ++i) {
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF) answers[i].resp = strdup(kPassword);
    else if (msg[i]->msg_style == PAM_PROMPT_ECHO_ON) answers[i].resp = strdup(kUser);
  }
  *resp = answers;
  return PAM_SUCCESS;
}

int BarePam() {
  const struct pam_conv conv = {Conversation, nullptr};
  pam_handle_t* pamh = nullptr;
  int rc = pam_start(kService, kUser, &conv, &pamh);
  if (rc != PAM_SUCCESS) return rc;
  rc = pam_authenticate(pamh, PAM_SILENT);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(pamh, PAM_SILENT);
  pam_end(pamh, rc);
  return rc;
}

void BM_Login(benchmark::State& state) {
  ORVO::PamConf model(kService);
  model.SetUser(kUser).SetRHost("192.0.2.10").SetConvMsgResp(kPrompt, kPassword);
  Samples s;
  bool library_first = true;
  for (auto _ : state) {
    ORVO::PamConf conf;
    conf = model;
    int step = -1;
    double lib_ns = 0, floor_ns = 0;
    for (int side = 0; side < 2; ++side) {
      const bool run_library = (side == 0) == library_first;
      const auto t0 = Clock::now();
      const int rc = run_library ? OrvoPAMLogin_V3(&step, &conf) : BarePam();
      const double ns = Nanos(t0, Clock::now());
      if (rc != PAM_SUCCESS) {
        Fail(std::string(run_library ? "OrvoPAMLogin_V3" : "bare PAM sequence") + " gave " +
             std::to_string(rc));
      }
      (run_library ? lib_ns : floor_ns) = ns;
    }
    if (step != 2) Fail("login step " + std::to_string(step));
    library_first = !library_first;
    s.library.push_back(lib_ns);
    s.floor.push_back(floor_ns);
    state.SetIterationTime((lib_ns + floor_ns) * 1e-9);
  }
  orvo_bench::Report(state, "`OrvoPAMLogin_V3` (test PAM module, pam_wrapper)", s, kTarget);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("PAM_WRAPPER_SERVICE_DIR")) {
    Fail("run under pam_wrapper (LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 "
         "PAM_WRAPPER_SERVICE_DIR=<dir>): see scripts/bench");
  }
  benchmark::RegisterBenchmark("login/V3", BM_Login)->UseManualTime()->MinTime(orvo_bench::MinTime());
  return orvo_bench::RunAll(argc, argv);
}
