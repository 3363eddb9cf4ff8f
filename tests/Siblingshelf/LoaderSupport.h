/*
 * Lets the loader run without a network. A test queues answers in a ScriptedTransport, hands the
 * function from transport() to the code under test, and afterwards looks through the recorded
 * requests, with header() to pick out a field. That function keeps a pointer to the
 * ScriptedTransport, which must therefore outlive it.
 */
#pragma once
// A scripted HTTP client, feed documents and a scratch cache folder for the
// loader and list tests.

#include "Siblingshelf/MoreAppsLoader.h"
#include "tests/support/TestFiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace qm::moreapps::test {

namespace fs = std::filesystem;

inline std::string feedBytes(const std::vector<std::string>& ids, const std::string& host = "larkspurhill.com")
{
    // Starting from an explicit array makes an empty id list come out as [] and not as null.
    nlohmann::json apps = nlohmann::json::array();
    for (const auto& id : ids)
        apps.push_back({{"id", id},         {"name", "App " + id}, {"detail", "About " + id},
                        {"symbol", "app.fill"}, {"tint", "blue"},  {"url", "https://" + host + "/" + id}});
    return nlohmann::json{{"schema", 1}, {"apps", apps}}.dump(2);
}

using testsupport::readText;
using testsupport::ScratchFolder;

// Writes the file, making its folder first.
inline void writeText(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    testsupport::writeText(path, bytes);
}

// Answers requests from a queue and remembers them.
struct ScriptedTransport {
    std::mutex mutex;
    std::deque<std::expected<HttpResponse, std::string>> answers;
    std::vector<HttpRequest> requests;

    static HttpResponse ok(std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
    {
        HttpResponse response;
        response.status = 200;
        response.body = std::move(body);
        response.headers = std::move(headers);
        return response;
    }
    static HttpResponse status(int code)
    {
        HttpResponse response;
        response.status = code;
        return response;
    }

    HttpTransport transport()
    {
        return [this](const HttpRequest& request) -> std::expected<HttpResponse, std::string> {
            // The lock covers both the record and the queue, since a loader may call from another
            // thread.
            std::lock_guard lock(mutex);
            requests.push_back(request);
            // An empty queue gives an error at once and does not wait; the request has been
            // recorded by then.
            if (answers.empty()) return std::unexpected("no answer");
            auto answer = answers.front();
            answers.pop_front();
            // An answer without a final address gets the requested one, as if no redirect took
            // place. A test sets finalUrl itself to play a redirect.
            if (answer && !answer->finalUrl) answer->finalUrl = request.url;
            return answer;
        };
    }
};

inline std::optional<std::string> header(const HttpRequest& request, const std::string& name)
{
    // The comparison is exact, including capitals, and the first match wins.
    for (const auto& [field, value] : request.headers)
        if (field == name) return value;
    return std::nullopt;
}

} // namespace qm::moreapps::test
