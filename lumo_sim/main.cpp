#include <string_view>

#include "commands/commands.h"
#include "host/namespace_init.h"

// lumo_sim runs a room by default; its first argument may name another command instead.
int main(int argc, char** argv) {
    using namespace lumo_sim;
    serve_as_init_when_first();
    struct Command {
        std::string_view name;
        int (*main)(int, char**);
    };
    static constexpr Command kCommands[] = {
        {"sweep", commands::sweep_main},     {"report", commands::report_main},
        {"compare", commands::compare_main}, {"replay", commands::replay_main},
        {"map", commands::map_main},         {"rerun", commands::rerun_main},
        {"export", commands::export_main},
    };
    const std::string_view first = argc > 1 ? argv[1] : "";
    for (const Command& command : kCommands) {
        if (first != command.name) continue;
        let_stop_signals_in();  // each watches for them its own way
        return command.main(argc - 1, argv + 1);
    }
    return commands::run_main(argc, argv);
}
