#pragma once
// netvia-cli apply: provisions many modules from a plan (Plan.h), each exactly once, every change
// confirmed by a sweep, the progress kept in a journal (Journal.h) so that an interrupted run
// resumes without redoing or missing anything.

#include <memory>

namespace CLI {
class App;
}

namespace netvia::cli {

class ApplyCommand
{
public:
    // Adds the "apply" command and its options to the program.
    explicit ApplyCommand(CLI::App &app);
    ~ApplyCommand();
    ApplyCommand(const ApplyCommand &) = delete;
    ApplyCommand &operator=(const ApplyCommand &) = delete;

    // Whether the command line chose it.
    bool Chosen() const;
    // Runs it; returns the exit status: 0 every planned module confirmed, 1 not all of them,
    // 2 the plan has errors (nothing sent), 3 UDP port 2106 is in use. Throws ValueError for
    // a refused option value.
    int Run();

    struct Args;

private:
    std::unique_ptr<Args> m_args;
};

} // namespace netvia::cli
