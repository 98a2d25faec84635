#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/map_catalog.h"
#include "app/options.h"
#include "app/simulation.h"
#include "app/trace_writer.h"
#include "web/http_server.h"
#include "world/map.h"

namespace {

std::atomic<lumo_sim::Simulation*> running{nullptr};

extern "C" void on_signal(int) {
    if (lumo_sim::Simulation* sim = running.load()) sim->request_stop();
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the program the hard way, should the first not get through.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumo_sim;
    const ParsedOptions parsed = parse_options(argc, argv, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_code;
    const Options& options = *parsed.options;

    try {
        MapCatalog maps = MapCatalog::shipped();
        const std::string map_name =
            options.map ? options.map->stem().string() : std::string(kDefaultMapName);
        if (options.map) {
            maps.add(map_name, options.map->filename().string(), Map::load(*options.map));
        }
        const MapCatalog::Entry* room = maps.find(map_name);
        if (!room) throw std::runtime_error("the built-in map " + map_name + " is missing");
        Map map = room->map;
        std::unique_ptr<TraceWriter> trace;
        if (options.trace) trace = std::make_unique<TraceWriter>(*options.trace);

        SimulationConfig config;
        config.world = {options.seed, options.noise};
        config.map_name = map_name;
        config.port = options.port;
        config.autostart = options.autostart;
        if (options.duration_s) {
            config.duration = std::chrono::milliseconds(
                static_cast<std::chrono::milliseconds::rep>(*options.duration_s * 1000.0));
        }
        const double width_cm = map.width_cm();
        const double height_cm = map.height_cm();
        Simulation sim(std::move(map), config, &std::cout, trace.get());

        running.store(&sim);
        struct Unregister {
            ~Unregister() { running.store(nullptr); }
        } unregister;
        install_signal_handlers();
        std::cout << "lumo_sim: listening on 127.0.0.1:" << sim.port() << ", map "
                  << (options.map ? options.map->string() : "living room (built in)") << " ("
                  << width_cm << " x " << height_cm << " cm), seed " << options.seed << ", noise "
                  << options.noise << std::endl;

        std::unique_ptr<web::WebServer> web_view;
        if (!options.headless) {
            web::WebConfig web_config;
            web_config.port = options.http_port;
            web_view = std::make_unique<web::WebServer>(sim, maps, web_config);
            std::cout << "lumo_sim: web view on http://127.0.0.1:" << web_view->port()
                      << "/ (open it in a browser)" << std::endl;
        }

        const Summary summary = sim.run();
        if (web_view) web_view->stop();

        std::cout << to_json(summary).dump(2) << std::endl;
        return 0;
    } catch (const MapError& e) {
        std::cerr << "lumo_sim: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim: " << e.what() << '\n';
        return 1;
    }
}
