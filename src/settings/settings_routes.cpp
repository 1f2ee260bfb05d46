#include "settings/settings_routes.h"

#include <httplib.h>

#include "settings/notify_setting.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "tools/tool_manager.h"

namespace orvane::settings {

namespace {

text::JsonObjectWriter settings_json(const ToolSettings& values) {
    text::JsonObjectWriter json;
    json.string("ytdlp_channel", values.ytdlp_channel)
        .string("proxy", shown_proxy(values.proxy))
        .string("gentle", values.gentle);
    write_notify_setting(json);
    return json;
}

void reply(httplib::Response& response, int status, const text::JsonObjectWriter& json) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json.str(), "application/json");
}

}  // namespace

void get_settings(const httplib::Request&, httplib::Response& response) {
    reply(response, 200, settings_json(get_tool_settings()));
}

void post_settings(const httplib::Request& request, httplib::Response& response, tools::ToolManager& manager) {
    const auto form = text::FormFields::from_request(request);
    const ToolSettings before = get_tool_settings();
    ToolSettings after = before;
    std::string error;
    if (const auto channel = form.get("ytdlp_channel")) {
        if (is_ytdlp_channel(*channel)) {
            after.ytdlp_channel = *channel;
        } else {
            error = "The yt-dlp channel is \"stable\" or \"nightly\".";
        }
    }
    if (const auto proxy = form.get("proxy"); proxy && error.empty()) {
        if (*proxy == shown_proxy(before.proxy)) {
            // The page sent back what it was shown: the address stays.
        } else if (const auto problem = proxy_problem(*proxy)) {
            error = *problem;
        } else {
            after.proxy = *proxy;
        }
    }
    if (const auto gentle = form.get("gentle"); gentle && error.empty()) {
        if (is_gentle_setting(*gentle)) {
            after.gentle = *gentle;
        } else {
            error = "\"Be gentle\" is \"yes\" or \"no\".";
        }
    }
    if (!error.empty()) {
        reply(response, 400, settings_json(before).string("error", error));
        return;
    }
    if (const auto refused = take_notify_setting(form)) {
        reply(response, refused->status, settings_json(before).string("error", refused->message));
        return;
    }
    if (!save_tool_settings(after)) {
        reply(response, 500,
              settings_json(before).string("error", "The settings could not be saved in " + std::string(CONFIG_FILE) + "."));
        return;
    }
    auto json = settings_json(after);
    if (after.ytdlp_channel != before.ytdlp_channel) {
        switch (manager.start_ytdlp_update()) {
        case tools::FetchStart::started:
        case tools::FetchStart::already_running: json.string("ytdlp_update", "started"); break;
        case tools::FetchStart::refused_download_running:
            json.string("ytdlp_update", "yt-dlp is replaced when no download runs: choose \"Update yt-dlp\" then.");
            break;
        }
    }
    reply(response, 200, json);
}

}  // namespace orvane::settings
