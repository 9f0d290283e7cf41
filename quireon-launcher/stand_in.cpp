// Stand-in for the launcher library. It prints what run received to standard
// output, one field a line, with every string quoted and escaped so that any
// byte string reads back unambiguously:
//
//   command_name: "quireondb"
//   argv[1]: "two\x20words"      (only \\, \", \xHH and printable ASCII)
//
// Tests steer it through its own environment variables; the launchers
// themselves read none:
//   QUIREON_STAND_IN_RETURN=N   run returns N
//   QUIREON_STAND_IN_EXIT=N     run ends the process with status N
//   QUIREON_STAND_IN_ENV=NAME   also report the value of variable NAME
//   QUIREON_STAND_IN_FD=N       also write "reached run\n" to descriptor N
#include "quireon_launcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void print_narrow(const char *label, const char *text)
{
    printf("%s: ", label);
    if (text == nullptr) {
        puts("null");
        return;
    }
    putchar('"');
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        if (*c == '"' || *c == '\\')
            printf("\\%c", *c);
        else if (*c >= 0x20 && *c < 0x7f)
            putchar(*c);
        else
            printf("\\x%02x", *c);
    }
    puts("\"");
}

static void print_wide(const char *label, const wchar_t *text)
{
    printf("%s: ", label);
    if (text == nullptr) {
        puts("null");
        return;
    }
    putchar('"');
    for (const wchar_t *c = text; *c; ++c) {
        if (*c == L'"' || *c == L'\\')
            printf("\\%c", static_cast<char>(*c));
        else if (*c >= 0x20 && *c < 0x7f)
            putchar(static_cast<char>(*c));
        else
            printf("\\u{%x}", static_cast<unsigned>(*c));
    }
    puts("\"");
}

static bool number_from_env(const char *name, int *value)
{
    const char *text = getenv(name);
    if (text == nullptr || *text == '\0')
        return false;
    // Only the tests set these, and to plain numbers: atoi not telling a
    // malformed one apart costs nothing here.
    *value = atoi(text);  // NOLINT(cert-err34-c)
    return true;
}

extern "C" __attribute__((visibility("default")))
int run(const wchar_t *command_name, const wchar_t *module_path,
        const wchar_t *function_name, int gui, int argc, char **argv,
        const char *canonical_path)
{
    print_wide("command_name", command_name);
    print_wide("module_path", module_path);
    print_wide("function_name", function_name);
    printf("gui: %d\n", gui);
    printf("argc: %d\n", argc);
    for (int i = 0; i < argc; ++i) {
        char label[32];
        snprintf(label, sizeof label, "argv[%d]", i);
        print_narrow(label, argv[i]);
    }
    print_narrow("canonical_path", canonical_path);
    printf("pid: %ld\n", static_cast<long>(getpid()));

    if (const char *name = getenv("QUIREON_STAND_IN_ENV")) {
        char label[256];
        snprintf(label, sizeof label, "env %s", name);
        print_narrow(label, getenv(name));
    }
    fflush(stdout);

    int fd;
    if (number_from_env("QUIREON_STAND_IN_FD", &fd)) {
        static const char reached[] = "reached run\n";
        if (write(fd, reached, sizeof reached - 1) < 0)
            perror("stand-in: write");
    }

    int status;
    if (number_from_env("QUIREON_STAND_IN_EXIT", &status))
        exit(status);
    int result = 0;
    number_from_env("QUIREON_STAND_IN_RETURN", &result);
    return result;
}
