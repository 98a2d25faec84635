/*
 * Serves the page, its JSON routes and an event stream over HTTP on the loopback address, either
 * for a running simulation or for a library of recorded traces. Both constructors go through
 * listen(), which sets the routes, binds the port and only then starts the serving thread. Every
 * request first passes the pre-routing handler, which checks where it comes from and how large its
 * body is, and then reaches a route lambda that answers through reply, refuse or send_large.
 * Failures carry a JSON "error" field. stop() closes the stream gate before it waits for the
 * serving thread, and the destructor calls it.
 */
#include "web/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "web/api.h"
#include "web/assets.h"
#include "web/replay_document.h"

namespace lumo_sim::web {

namespace {

using namespace std::chrono_literals;

// An open event stream occupies one of these threads until it ends, so the configured max_streams
// decides how many are left for other requests.
constexpr std::size_t kServerThreads = 8;
constexpr time_t kKeepAliveSeconds = 1;  // also bounds how long stop() waits for idle browsers
constexpr auto kReadTimeout = 2s;
constexpr auto kWriteTimeout = 2s;  // an event stream whose viewer stopped reading ends after it

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(to_text(body), "application/json");
}

void refuse(httplib::Response& res, int status, std::string_view why) {
    reply(res, status, error_json(why));
}

// A body of megabytes (a replay, a report), sent as it is. httplib would compress it for a
// browser, at brotli's slowest setting, which takes many times longer than the loopback.
void send_large(httplib::Response& res, std::string body, const char* content_type) {
    // The response reads the body after the handler has returned, so the provider must own it. The
    // shared pointer lets copies of the lambda share one string instead of copying megabytes.
    auto shared = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(
        shared->size(), content_type,
        [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
        });
}

void send_replay(httplib::Response& res, const replay::Trace& trace, std::string_view name) {
    // The whole trace is replayed before anything is put in the response, so an error thrown on
    // the way can still become a refusal in the caller.
    send_large(res, to_text(replay_document(replay::replay_trace(trace), name)),
               "application/json");
}

struct RecordedTrace {
    std::string text;
    std::string file_name;
};

// The trace a running lumo_sim is writing, up to its last whole line, which is a trace that
// replays up to that moment; named as a sweep names its runs, with the time it was recorded.
std::optional<RecordedTrace> recorded_trace(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    RecordedTrace trace{bytes.str(), "trace.jsonl"};
    // The writer may be in the middle of a line. With "a\nb\npar" the last newline is at 3, so 4
    // characters stay and "par" is dropped.
    trace.text.resize(trace.text.rfind('\n') + 1);  // npos + 1: nothing whole yet
    // The first line is the header. If it is missing or not JSON, parsing gives a discarded value,
    // the test below fails and the plain name "trace.jsonl" stays.
    const Json header = Json::parse(trace.text.substr(0, trace.text.find('\n')), nullptr, false);
    if (header.is_object() && header.contains("seed") && header.contains("map") &&
        header["map"].contains("name") && header["map"]["name"].is_string()) {
        std::string stamp;
        if (const auto it = header.find("started_utc"); it != header.end() && it->is_string()) {
            stamp = it->get<std::string>();
        }
        // Shortens the start time for use in a name: a time part of 10:20:30 becomes 102030, and
        // the 'T' before it becomes a dash.
        std::erase_if(stamp, [](char c) { return c == '-' || c == ':' || c == 'Z'; });
        std::replace(stamp.begin(), stamp.end(), 'T', '-');
        // A map "den" with seed 7 and no start time gives "den-s7.trace.jsonl"; with one, the
        // stamp goes after the seed.
        std::string name = header["map"]["name"].get<std::string>() + "-s" + header["seed"].dump() +
                           (stamp.empty() ? "" : "-" + stamp) + ".trace.jsonl";
        // Only what a file name may hold in a header's quotes.
        std::erase_if(name, [](char c) {
            return !(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                     c == '.');
        });
        trace.file_name = std::move(name);
    }
    return trace;
}

// Wording for answers that would otherwise have an empty body. A status not listed still gets a
// general phrase, so the error is never blank.
std::string_view status_text(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 403:
            return "forbidden";
        case 404:
            return "no such route";
        case 405:
            return "method not allowed";
        case 413:
            return "request body too large";
        case 414:
            return "request line too long";
        case 500:
            return "internal error";
        case 503:
            return "unavailable";
        default:
            return "request failed";
    }
}

// httplib reads route paths as regular expressions, so a literal path needs its special characters
// escaped: "/app.js" becomes "/app\.js", and the dot matches only a dot.
std::string regex_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Whether `value` is one of `names` followed by `suffix`.
bool names_one_of(std::string_view value, std::initializer_list<std::string_view> names,
                  std::string_view suffix) {
    // This test must come first, because removing a suffix longer than the view is undefined.
    if (!value.ends_with(suffix)) return false;
    value.remove_suffix(suffix.size());
    for (const std::string_view name : names) {
        if (value == name) return true;
    }
    return false;
}

// Pages on other sites may send requests here too, through the viewer's browser; only this
// server's own names are served (which stops DNS rebinding), and only its own pages may post.
bool from_here(const httplib::Request& req, std::uint16_t port) {
    // The port is part of the comparison. On port 8080 the host "localhost:8080" loses ":8080" and
    // matches "localhost"; another port, or no Host header, is refused.
    const std::string here = std::string(":").append(std::to_string(port));
    if (!names_one_of(req.get_header_value("Host"), {"127.0.0.1", "localhost"}, here)) return false;
    // A request without an Origin header passes, as scripts and plain page loads often send none.
    // One that is present must name this server exactly.
    return !req.has_header("Origin") ||
           names_one_of(req.get_header_value("Origin"), {"http://127.0.0.1", "http://localhost"},
                        here);
}

// A known route asked with the wrong method says so, rather than that it does not exist.
void refuse_wrong_methods(httplib::Server& s) {
    const auto wrong_method = [](const char* allowed) {
        // Only the pointer is captured, which works because the callers pass string literals.
        return [allowed](const httplib::Request&, httplib::Response& res) {
            res.set_header("Allow", allowed);
            refuse(res, 405, std::string("use ") + allowed);
        };
    };
    // /api/map is in neither list, since the live routes answer it for both GET and POST.
    for (const char* path : {"/api/button", "/api/reset"}) s.Get(path, wrong_method("POST"));
    for (const char* path :
         {"/api/state", "/api/maps", "/api/wire", "/api/log", "/api/trace", "/api/events"}) {
        s.Post(path, wrong_method("GET"));
    }
}

}  // namespace

// The simulation and the catalogue are kept as pointers, not owned, so both must outlive the
// server. Construction returns with the port bound, or throws.
WebServer::WebServer(Simulation& sim, const MapCatalog& maps, WebConfig config)
    : sim_(&sim),
      maps_(&maps),
      config_(config),
      gate_(config.max_streams),
      server_(std::make_unique<httplib::Server>()) {
    listen();
}

WebServer::WebServer(const ReplayLibrary& library, WebConfig config)
    : library_(&library),
      config_(config),
      gate_(config.max_streams),
      server_(std::make_unique<httplib::Server>()) {
    listen();
}

void WebServer::listen() {
    // httplib takes ownership of the pool made here.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Not httplib's default SO_REUSEPORT, which would let a second lumo_sim share the port.
    server_->set_socket_options([](socket_t sock) {
        // Lets a restarted server bind again while old connections on the port are still winding
        // down.
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_keep_alive_timeout(kKeepAliveSeconds);
    server_->set_read_timeout(kReadTimeout);
    server_->set_write_timeout(kWriteTimeout);
    server_->set_tcp_nodelay(true);
    // Only a trace may be large; pre-routing holds every other body to max_body_bytes.
    server_->set_payload_max_length(std::max(config_.max_body_bytes, config_.max_trace_bytes));
    // Routes are set before the serving thread exists, so no request can find them half
    // registered. The handlers read port_ when a request arrives, by which time it is known.
    add_routes();

    const std::string host = "127.0.0.1";
    // Cleared so that an error left by an earlier call is not reported as the reason binding
    // failed.
    errno = 0;
    if (config_.port == 0) {
        const int port = server_->bind_to_any_port(host);
        if (port > 0) port_ = static_cast<std::uint16_t>(port);
    } else if (server_->bind_to_port(host, config_.port)) {
        port_ = config_.port;
    }
    // Zero means neither branch bound a port. A failure that left errno at 0 is reported as a port
    // in use.
    if (port_ == 0) {
        const int error = errno != 0 ? errno : EADDRINUSE;
        if (error == EADDRINUSE) {
            throw std::runtime_error(
                "cannot serve the web view on " + host + ":" + std::to_string(config_.port) +
                ": the port is already in use, probably by another lumo_sim (a `make run` or "
                "`make replay` still running?) or another web server; end that one, or pick "
                "another port with --http-port (make: HTTP_PORT=), 0 for any free one");
        }
        throw std::system_error(
            error, std::generic_category(),
            "cannot serve the web view on " + host + ":" + std::to_string(config_.port));
    }
    // listen_after_bind blocks until the server is stopped, so it runs on its own thread; stop()
    // waits on this future.
    serving_ = std::async(std::launch::async, [this] { server_->listen_after_bind(); });
}

WebServer::~WebServer() {
    stop();
}

void WebServer::stop() {
    // get() below empties the future, so a second call, such as the destructor's after an explicit
    // stop(), returns here.
    if (!serving_.valid()) return;
    // Closing the gate first wakes the event streams that sleep between frames and makes them
    // finish; otherwise their threads would keep sending while stop() waits.
    gate_.close();
    // stop() has no effect until the server thread is listening, so it is repeated until then.
    do {
        server_->stop();
    } while (serving_.wait_for(50ms) != std::future_status::ready);
    // Rethrows whatever ended the serving thread, if it ended with an exception.
    serving_.get();
}

void WebServer::add_routes() {
    httplib::Server& s = *server_;

    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!from_here(req, port_)) {
            refuse(res, 403, "requests must come from this server's own page");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Bodies are read after this, so a large one is refused before it takes memory.
        const std::size_t most =
            req.path == "/api/replay" ? config_.max_trace_bytes : config_.max_body_bytes;
        // A chunked body does not announce its size, so there would be nothing to compare with the
        // limit before reading it.
        if (req.has_header("Transfer-Encoding")) {
            refuse(res, 411, "send the body with its length");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The limit itself is allowed. The message shows it in whole MiB by shifting: 67108864 >>
        // 20 is 64.
        if (req.get_header_value<std::uint64_t>("Content-Length") > most) {
            refuse(res, 413,
                   req.path == "/api/replay"
                       ? "the trace is larger than " + std::to_string(most >> 20) +
                             " MiB; replay it with lumo_sim replay TRACE"
                       : std::string(status_text(413)));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Refusals that already explain themselves keep their text; only empty error answers, such
        // as an unknown path, are filled in.
        if (res.body.empty()) refuse(res, res.status, status_text(res.status));
    });
    s.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string what = "internal error";
            try {
                // The exception can only be examined by throwing it again. One not derived from
                // std::exception leaves the general text.
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what += std::string(": ") + e.what();
            } catch (...) {
            }
            refuse(res, 500, what);
        });

    // index.html is served at "/" and the other files under their own names. "no-cache" lets a
    // browser keep a copy but makes it check with the server before using it.
    for (const Asset& asset : assets()) {
        const std::string path =
            std::string("/").append(asset.name == "index.html" ? "" : asset.name);
        s.Get(regex_escape(path), [asset](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(asset.body.data(), asset.body.size(), std::string(asset.content_type));
        });
    }

    // Registered in both modes, so a live server can replay a posted trace too. A TraceError is
    // answered with 400; other exceptions reach the handler above as 500.
    s.Post("/api/replay", [](const httplib::Request& req, httplib::Response& res) {
        try {
            send_replay(res, replay::read_trace(req.body), "trace");
        } catch (const replay::TraceError& e) {
            refuse(res, 400, e.what());
        }
    });
    // Set only by the live constructor, so it tells which set of routes has the objects it needs.
    if (sim_) {
        add_live_routes();
    } else {
        add_replay_routes();
    }
}

void WebServer::add_replay_routes() {
    httplib::Server& s = *server_;
    s.Get("/api/mode", [this](const httplib::Request&, httplib::Response& res) {
        Json mode = {{"mode", "replay"}, {"traces", library_->names()}};
        // The keys differ by kind: a folder says whether it has a report, while a single trace
        // gives its name, which needs the list to be non-empty.
        if (library_->is_folder()) {
            mode["report"] = library_->report().has_value();
        } else {
            mode["trace"] = library_->names().front();
        }
        reply(res, 200, mode);
    });
    s.Get("/api/replay", [this](const httplib::Request& req, httplib::Response& res) {
        // Empty when the parameter is absent. If the library finds a file for that, the document
        // takes the first listed name.
        const std::string name = req.get_param_value("trace");
        const std::optional<std::filesystem::path> file = library_->find(name);
        if (!file) return refuse(res, 404, "no trace \"" + name + "\" here");
        try {
            send_replay(res, replay::load_trace(*file),
                        name.empty() ? library_->names().front() : name);
        } catch (const replay::TraceError& e) {
            refuse(res, 400, e.what());
        }
    });
    s.Get("/report.html", [this](const httplib::Request&, httplib::Response& res) {
        const std::optional<std::filesystem::path> report = library_->report();
        if (!report) return refuse(res, 404, "this folder has no report.html");
        std::ifstream in(*report, std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        // A file that failed to open has its fail bit set without end-of-file, and is answered
        // with 500.
        if (!in && !in.eof()) return refuse(res, 500, "cannot read " + report->string());
        res.set_header("Cache-Control", "no-cache");
        send_large(res, body.str(), "text/html; charset=utf-8");
    });
}

void WebServer::add_live_routes() {
    add_view_routes();
    add_log_routes();
    add_control_routes();
    refuse_wrong_methods(*server_);
}

// What the page shows: the mode, the state, the room and the maps to choose from.
void WebServer::add_view_routes() {
    httplib::Server& s = *server_;
    s.Get("/api/mode", [this](const httplib::Request&, httplib::Response& res) {
        reply(res, 200,
              {{"mode", "live"},
               {"trace", config_.trace ? Json(config_.trace->string()) : Json(nullptr)}});
    });

    s.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, state_json(sim_->board().latest()));
    });
    s.Get("/api/map", [this](const httplib::Request&, httplib::Response& res) {
        // Zeros are also what a new EventStream starts from, so this asks for the room as a
        // first-time viewer would.
        reply(res, 200, room_json(sim_->board().room_since(0, 0)));
    });
    s.Get("/api/maps", [this](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, maps_json(*maps_, sim_->board().map_name()));
    });
}

// The run as it goes: its wire and console lines, the log and the trace to save, and the stream
// of states and lines.
void WebServer::add_log_routes() {
    httplib::Server& s = *server_;
    s.Get("/api/wire", [this](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t since = 0;
        if (req.has_param("since")) {
            const std::string text = req.get_param_value("since");
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), since);
            // The whole text must be a number that fits: "12x" stops early, while an empty value,
            // "-1" and an overflow give an error. Without the parameter, `since` stays 0.
            if (error != std::errc{} || end != text.data() + text.size()) {
                return refuse(res, 400, "since must be a line number");
            }
        }
        reply(res, 200, {{"lines", wire_json(sim_->wire_log().since(since))}});
    });
    // Everything the wire log keeps, wire and console, one JSON object per line, to save.
    s.Get("/api/log", [this](const httplib::Request&, httplib::Response& res) {
        std::string body;
        for (const Json& line : wire_json(sim_->wire_log().since(0))) {
            body += to_text(line);
            body += '\n';
        }
        res.set_header("Content-Disposition", "attachment; filename=\"lumo_sim_log.jsonl\"");
        res.set_content(body, "application/x-ndjson");
    });
    s.Get("/api/trace", [this](const httplib::Request&, httplib::Response& res) {
        if (!config_.trace) {
            return refuse(res, 404,
                          "this run records no trace: start lumo_sim with --trace FILE to "
                          "replay it");
        }
        // The file is read again for each request, so a later download holds more of the run.
        std::optional<RecordedTrace> trace = recorded_trace(*config_.trace);
        if (!trace) return refuse(res, 500, "cannot read the trace " + config_.trace->string());
        res.set_header("Content-Disposition", "attachment; filename=\"" + trace->file_name + "\"");
        res.set_header("Cache-Control", "no-cache");
        send_large(res, std::move(trace->text), "application/x-ndjson");
    });
    s.Get("/api/events",
          [this](const httplib::Request&, httplib::Response& res) { serve_events(res); });
}

// The buttons, and starting the room again, as it was or with another map.
void WebServer::add_control_routes() {
    httplib::Server& s = *server_;
    s.Post("/api/button", [this](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        const auto button = string_field(req.body, "button", error);
        // A malformed body is answered with 400, a well-formed one naming an unknown button with
        // 404; neither reaches the simulation.
        if (!button) return refuse(res, 400, error);
        if (*button != "power_on" && *button != "power_off") {
            return refuse(res, 404, "no button \"" + *button + "\" (power_on, power_off)");
        }
        sim_->press_button(*button == "power_on");
        reply(res, 200, {{"pressed", *button}, {"connected", sim_->board().latest().connected}});
    });

    s.Post("/api/reset",
           [this](const httplib::Request&, httplib::Response& res) { restart(res, std::nullopt); });
    s.Post("/api/map", [this](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        const auto name = string_field(req.body, "name", error);
        if (!name) return refuse(res, 400, error);
        const MapCatalog::Entry* entry = maps_->find(*name);
        // Checked before restart() is called, so an unknown name leaves the running room alone.
        if (!entry) return refuse(res, 404, "no map \"" + *name + "\"");
        restart(res, NamedMap{entry->name, entry->map});
    });
}

void WebServer::serve_events(httplib::Response& res) {
    std::optional<StreamGate::Pass> pass = gate_.enter();
    if (!pass) return refuse(res, 503, "too many event streams open");
    // The pass lives as long as the content provider that shares this session. When httplib drops
    // the provider, the pass is destroyed and its place in the gate is free again.
    struct Session {
        StreamGate::Pass pass;
        EventStream stream;
        std::optional<StreamGate::Clock::time_point> next;
    };
    auto session = std::make_shared<Session>(
        Session{std::move(*pass), EventStream(sim_->board(), sim_->wire_log()), std::nullopt});
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream", [this, session](std::size_t, httplib::DataSink& sink) {
            // The first call has no `next` and sends at once; later calls sleep until it. A false
            // result means the gate has closed.
            if (session->next && !gate_.sleep_until(*session->next)) {
                sink.done();  // a clean end: the browser reconnects once the server is back
                return true;
            }
            const auto now = StreamGate::Clock::now();
            // Normally frames keep a fixed beat, one period after the last deadline. A late stream
            // starts again from now and does not send a burst to catch up: with a period of 100
            // ms, a deadline of 1000 and a time of 1250, the next is 1250, not 1100.
            session->next = session->next ? std::max(*session->next + config_.frame_period, now)
                                          : now + config_.frame_period;
            const std::string events = session->stream.next_events();
            return sink.write(events.data(), events.size());
        });
}

void WebServer::restart(httplib::Response& res, std::optional<NamedMap> map) {
    // Read before the request is made. Read afterwards, it might already be the new epoch, and the
    // wait would then look for one more restart until it timed out.
    const std::uint64_t before = sim_->board().latest().epoch;
    sim_->request_restart(std::move(map));
    // With epoch 4 before, any epoch from 5 on counts as restarted. Running out of time gives 503,
    // though the request has already been handed over.
    const bool done = sim_->board().wait_until(
        [before](const LiveState& state) { return state.epoch > before; }, config_.restart_timeout);
    if (!done) return refuse(res, 503, "the simulation is not running");
    reply(res, 200, {{"epoch", sim_->board().latest().epoch}, {"map", sim_->board().map_name()}});
}

}  // namespace lumo_sim::web
