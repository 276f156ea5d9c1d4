/*
 * Sets a user name on a PamConf, reads it back, and returns 1 when it changed.
 */
#ifdef HAVE_LOGIN
#include <login.h>

#include <cstdio>

int UseLogin() {
  ORVO::PamConf conf;
  conf.SetUser("alice");
  char user[64] = {0};
  OrvoPAMLoginGetUser(&conf, user, sizeof(user));
  std::printf("login: user=%s record=%s\n", user, conf.Serialize().c_str());
  return conf.GetUser() == "alice" ? 0 : 1;
}
#endif
