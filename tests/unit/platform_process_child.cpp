// A small program for the process tests: what it does is its first argument.
//   echo ARGS...   prints each argument as "[ARG]" on a line of its own
//   exit N         exits with N
//   pwd            prints its current directory
//   env NAME       prints the variable's value, or "(unset)"
//   signals        prints how many console signals are blocked and SIGINT's disposition
//   sleep MS       sleeps, then exits 0
//   speak TEXT     prints TEXT on standard output and standard error
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const char* mode = argv[1];
    if (strcmp(mode, "echo") == 0) {
        for (int i = 2; i < argc; ++i)
            printf("[%s]\n", argv[i]);
        return 0;
    }
    if (strcmp(mode, "exit") == 0 && argc > 2) return atoi(argv[2]);
    if (strcmp(mode, "pwd") == 0) {
        char buffer[4096];
        if (!getcwd(buffer, sizeof buffer)) return 101;
        printf("%s\n", buffer);
        return 0;
    }
    if (strcmp(mode, "env") == 0 && argc > 2) {
        const char* value = getenv(argv[2]);
        printf("%s\n", value ? value : "(unset)");
        return 0;
    }
    if (strcmp(mode, "signals") == 0) {
        sigset_t mask;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        int blocked = sigismember(&mask, SIGINT) + sigismember(&mask, SIGQUIT) +
                      sigismember(&mask, SIGHUP) + sigismember(&mask, SIGTERM);
        struct sigaction action;
        sigaction(SIGINT, nullptr, &action);
        printf("blocked=%d sigint=%s\n", blocked,
               action.sa_handler == SIG_DFL ? "default" : "changed");
        return 0;
    }
    if (strcmp(mode, "sleep") == 0 && argc > 2) {
        long ms = atol(argv[2]);
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
        return 0;
    }
    if (strcmp(mode, "speak") == 0 && argc > 2) {
        printf("%s\n", argv[2]);
        fprintf(stderr, "%s\n", argv[2]);
        return 0;
    }
    return 100;
}
