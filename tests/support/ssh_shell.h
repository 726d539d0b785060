// libssh's client with a show on 127.0.0.1, as OpenSSH's would start one: user show, no host
// key kept, a pty of 80 x 50 xterm-256color, a shell. The slow-link test and zora6-load watch
// the show through it.
#pragma once

#include <libssh/libssh.h>

namespace zora6::test {

struct SshShell {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
};

// The session and its channel with the shell started; both null where any step failed (what
// was made is freed). compress: zlib asked of the server, as ssh -C does.
inline SshShell openSshShell(int port, bool compress) {
    SshShell shell;
    shell.session = ssh_new();
    const int verbosity = SSH_LOG_NOLOG, no = 0;
    ssh_options_set(shell.session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(shell.session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(shell.session, SSH_OPTIONS_USER, "show");
    ssh_options_set(shell.session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(shell.session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &no);
    ssh_options_set(shell.session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    if (compress)
        ssh_options_set(shell.session, SSH_OPTIONS_COMPRESSION, "yes");
    const bool ok =
        ssh_connect(shell.session) == SSH_OK &&
        ssh_userauth_none(shell.session, nullptr) == SSH_AUTH_SUCCESS &&
        (shell.channel = ssh_channel_new(shell.session)) != nullptr &&
        ssh_channel_open_session(shell.channel) == SSH_OK &&
        ssh_channel_request_pty_size(shell.channel, "xterm-256color", 80, 50) == SSH_OK &&
        ssh_channel_request_shell(shell.channel) == SSH_OK;
    if (!ok) {
        if (shell.channel)
            ssh_channel_free(shell.channel);
        ssh_free(shell.session);
        shell = SshShell{};
    }
    return shell;
}

} // namespace zora6::test
