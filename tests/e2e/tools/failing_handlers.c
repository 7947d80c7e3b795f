/* A fault for the end-to-end tests, preloaded into the program: from the web view named by
 * ZANFO_E2E_FAIL_HANDLERS_FROM on (1 for the first window's, 2 for the second's, ...), the web
 * engine refuses to register the bridge's message handler, so that window cannot be built. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(
    WebKitUserContentManager* manager, const char* name, const char* world_name) {
  static gboolean (*real)(WebKitUserContentManager*, const char*, const char*);
  static int calls;
  if (!real) {
    real = (gboolean(*)(WebKitUserContentManager*, const char*, const char*))dlsym(
        RTLD_NEXT, "webkit_user_content_manager_register_script_message_handler_with_reply");
  }
  const char* from = getenv("ZANFO_E2E_FAIL_HANDLERS_FROM");
  if (from && ++calls >= atoi(from)) return FALSE;
  return real(manager, name, world_name);
}
