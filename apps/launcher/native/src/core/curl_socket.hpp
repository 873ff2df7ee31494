#pragma once

#include <curl/curl.h>

namespace corvane {

// Makes every connection `handle` opens close-on-exec from its creation on.
// libcurl's own sockets are inherited by whatever the process starts next (a
// game, the administrator prompt, the restarted launcher), which would keep
// the platform connection open in them. Set it again after a curl_easy_reset.
void open_sockets_close_on_exec(CURL* handle);

}  // namespace corvane
