// Runs a program in a folder with the given standard input, its standard output thrown away,
// and prints its wall time in seconds and its peak resident memory in KiB:
//   time_process FOLDER INPUT PROGRAM
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: time_process FOLDER INPUT PROGRAM\n");
        return 2;
    }
    int input[2];
    if (pipe(input) != 0)
        return 1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(argv[1]) != 0)
            _exit(127);
        dup2(input[0], 0);
        close(input[0]);
        close(input[1]);
        const int null_output = open("/dev/null", O_WRONLY);
        dup2(null_output, 1);
        execl(argv[3], argv[3], static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    const std::size_t length = std::strlen(argv[2]);
    if (write(input[1], argv[2], length) != static_cast<ssize_t>(length))
        return 1;
    close(input[1]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
