#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Runs a built program (the render tool unless named) with the given arguments, as a user would,
// and collects what it printed (standard output and error together, or standard error into
// errorFile when one is named). Spawned directly rather than through the framework's child
// process, which drops empty arguments: the tests pass some on purpose.
struct RenderToolRun
{
    int exitCode = -1;
    juce::String output;
};

inline RenderToolRun runProgram (const std::string& program, const juce::StringArray& arguments, const juce::File& errorFile = {})
{
    std::vector<std::string> words { program };
    for (const auto& argument : arguments)
        words.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
        return { -1, "cannot create a pipe" };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    const auto errorPath = errorFile.getFullPathName().toStdString();
    if (errorFile == juce::File())
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);

    pid_t child = 0;
    const int spawnError = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (pipeEnds[1]);
    if (spawnError != 0)
    {
        close (pipeEnds[0]);
        return { -1, "could not start " + juce::String (argv[0]) };
    }

    juce::MemoryOutputStream printed;
    char chunk[4096];
    for (ssize_t count; (count = read (pipeEnds[0], chunk, sizeof (chunk))) != 0;)
        if (count > 0)
            printed.write (chunk, (size_t) count);
        else if (errno != EINTR)
            break;
    close (pipeEnds[0]);

    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {}
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, printed.toUTF8() };
}

inline RenderToolRun runRenderTool (const juce::StringArray& arguments, const juce::File& errorFile = {})
{
    return runProgram (OSTRAFEN_RENDER_TOOL, arguments, errorFile);
}
