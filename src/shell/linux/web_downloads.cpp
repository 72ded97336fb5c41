#include "shell/linux/web_downloads.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/log_targets.hpp"

namespace qorv_vantora::linux_desktop {

namespace {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Cancelled before WebKit asks where to put it: no file, not even a partial one, is made.
  webkit_download_cancel(download);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  log::logger<log_target::kWindow>()->warn("refused to download {}", http::url_for_log(uri ? uri : ""));
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace qorv_vantora::linux_desktop
