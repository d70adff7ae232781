/* Runs a command and writes the peak resident memory of its process, in KiB, to a file:
 *
 *   cli_peak RESULT-FILE PROGRAM [ARGUMENTS...]
 *
 * A process's peak (ru_maxrss) counts the memory of the process it was before exec too, and a
 * program spawned from a benchmark (posix_spawn shares the benchmark's memory until exec) starts
 * with the benchmark's own peak as its floor: a bare libpng program that holds 2.2 MiB shows as
 * the 2.9 MiB of the benchmark around it. This program is small and plain C, and forks: the
 * command's figure is its own. Exits with the command's status (1 when it could not be run or was
 * stopped by a signal). */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: cli_peak RESULT-FILE PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 1;
    FILE* result = fopen(argv[1], "w");
    if (result == NULL || fprintf(result, "%ld\n", usage.ru_maxrss) < 0 || fclose(result) != 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
