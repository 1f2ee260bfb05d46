// Entry point of liborvane_https.so, the libcurl client. Everything else in
// the module is hidden.
#include "platform/linux/modules.h"

extern "C" __attribute__((visibility("default"))) const orvane::platform::modules::HttpsTable*
orvane_https_module() {
    using namespace orvane::platform;
    static const modules::HttpsTable table{modules::TABLE_VERSION, sizeof(modules::HttpsTable),
                                           &http_get_to_file, &fetch_once};
    return &table;
}
