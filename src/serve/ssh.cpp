/*
 * Serves one show over SSH by driving libssh without ever waiting on a socket. SshHost loads or
 * makes the host key and puts it into a bind; each SshViewer then starts a session from that bind
 * on an accepted descriptor. step() finishes the key exchange first and after that polls, and the
 * poll runs the callbacks, which fill the viewer's State: terminal, size, variables, shell and end
 * of connection. Output goes the other way through send(), which hands libssh a new piece once the
 * last one has left its buffer. The host has to be opened before viewers are made and has to
 * outlive them.
 */
#include "serve/ssh.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/state_files.h"

namespace zora6 {

namespace {

constexpr char kHostKeyName[] = "ssh_host_ed25519_key";
constexpr std::size_t kMostPerWrite = 16384; // handed to libssh at once, at most

} // namespace

struct SshHost::State {
    ssh_bind bind = nullptr;
    ssh_key key = nullptr;
    std::string user;
    ~State() {
        if (bind)
            ssh_bind_free(bind);
        // Non-null only until the bind has taken the key; freeing it after that would free it
        // twice.
        if (key)
            ssh_key_free(key);
    }
};

// Defined here because unique_ptr can delete State only where the type is complete, and the header
// merely declares it.
SshHost::SshHost() = default;
SshHost::~SshHost() = default;

bool SshHost::open(const std::string& stateDir, const std::string& user, std::string& why) {
    state = std::make_unique<State>();
    state->user = user;
    if (!makeStateFolder(stateDir, why))
        return false;
    const std::string path = stateDir + "/" + kHostKeyName;
    // A key file that exists but cannot be read stops the start instead of being replaced: clients
    // remember a host key, and a new one would make them warn of a changed host.
    if (fileExists(path)) {
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &state->key) !=
            SSH_OK) {
            why = path + ": not a host key libssh can read";
            return false;
        }
    } else {
        if (!folderWritable(stateDir)) {
            why = "cannot be written to (the host key is made there)";
            return false;
        }
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &state->key) != SSH_OK) {
            why = "no host key could be made";
            return false;
        }
        if (ssh_pki_export_privkey_file(state->key, nullptr, nullptr, nullptr, path.c_str()) !=
                SSH_OK ||
            !ownerOnly(path)) {
            why = path + ": the host key could not be written";
            return false;
        }
    }
    state->bind = ssh_bind_new();
    if (!state->bind ||
        ssh_bind_options_set(state->bind, SSH_BIND_OPTIONS_IMPORT_KEY, state->key) != SSH_OK) {
        why = "libssh would not take the host key";
        return false;
    }
    state->key = nullptr; // the bind owns it now
    return true;
}

struct SshViewer::State {
    // Not owned. A second SshHost::open() would replace the State this points to.
    SshHost::State* host = nullptr;
    ssh_session session = nullptr;
    ssh_event event = nullptr;
    ssh_channel channel = nullptr;
    // Once over is set nothing clears it: step() and send() then fail at once.
    bool exchanged = false, shell = false, resized = false, over = false, pty = false;
    bool unsent = false; // libssh held bytes back at the last flush
    std::string why;
    std::string* data = nullptr; // where keys go during a step
    TelnetTold told;
    // libssh keeps pointers to these two structs, not copies, so they live as long as the session
    // and channel do.
    ssh_server_callbacks_struct serverCallbacks{};
    ssh_channel_callbacks_struct channelCallbacks{};

    // Taken down from the outside in: the event lets go of the session first, then the channel
    // goes, and last the session both depend on.
    ~State() {
        if (event) {
            ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        if (channel)
            ssh_channel_free(channel);
        if (session) {
            ssh_disconnect(session);
            ssh_free(session); // closes the socket
        }
    }
};

namespace {

using ViewerState = SshViewer::State;

ViewerState& of(void* userdata) { return *static_cast<ViewerState*>(userdata); }

// The name alone decides, for all three methods; the password or key offered is not looked at. A
// null name is denied before it is compared.
int authorised(const char* user, void* userdata) {
    return user && of(userdata).host->user == user ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}
int authNone(ssh_session, const char* user, void* userdata) { return authorised(user, userdata); }
int authPassword(ssh_session, const char* user, const char*, void* userdata) {
    return authorised(user, userdata);
}
int authKey(ssh_session, const char* user, ssh_key, char, void* userdata) {
    return authorised(user, userdata);
}

int data(ssh_session, ssh_channel, void* bytes, uint32_t length, int, void* userdata) {
    ViewerState& s = of(userdata);
    // Without a string to fill, outside a poll made by step(), the bytes are dropped. They are
    // still reported as taken, or libssh would hold on to them.
    if (s.data)
        s.data->append(static_cast<const char*>(bytes), length);
    return static_cast<int>(length);
}

// Serves both EOF and close, so a client that merely ends its input is over too, such as one
// started with its input from /dev/null.
void ended(ssh_session, ssh_channel, void* userdata) {
    of(userdata).over = true;
    of(userdata).why = "closed by the viewer";
}

void keep(std::string& into, const char* text) {
    into = std::string(text ? text : "").substr(0, TelnetTold::kMaxText);
}

int ptyRequest(ssh_session, ssh_channel, const char* term, int width, int height, int, int,
               void* userdata) {
    of(userdata).pty = true;
    TelnetTold& told = of(userdata).told;
    keep(told.names[0], term);
    // SSH gives one terminal name where telnet asks for several in turn, so the list is complete
    // at once.
    told.nameCount = 1;
    told.namesDone = true;
    told.columns = std::max(width, 0);
    told.rows = std::max(height, 0);
    // The first size is not a change: resized and sizeChanges stay as they are. With 80x24 here
    // and a later window-change to 120x40, sizeChanged() answers true once, for the second.
    told.sizeTold = true;
    return 0;
}

int windowChange(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
    ViewerState& s = of(userdata);
    s.told.columns = std::max(width, 0);
    s.told.rows = std::max(height, 0);
    s.told.sizeTold = true;
    ++s.told.sizeChanges;
    s.resized = true;
    return 0;
}

// Only the variables the terminal decision reads; the rest are refused.
int environment(ssh_session, ssh_channel, const char* name, const char* value, void* userdata) {
    TelnetTold& told = of(userdata).told;
    const std::string n = name ? name : "";
    if (n == "COLORTERM")
        keep(told.colorTerm, value);
    else if (n == "LANG")
        keep(told.lang, value);
    else if (n == "LC_ALL")
        keep(told.lcAll, value);
    else if (n == "LC_CTYPE")
        keep(told.lcCtype, value);
    else
        return -1;
    told.environmentTold = true;
    return 0;
}

int shell(ssh_session, ssh_channel, void* userdata) {
    of(userdata).shell = true;
    return 0;
}

// A command, a subsystem (sftp): not here.
int refuseCommand(ssh_session, ssh_channel, const char*, void*) { return -1; }

// One session channel per connection; anything else (a second one) is refused.
ssh_channel openSession(ssh_session session, void* userdata) {
    ViewerState& s = of(userdata);
    // The channel stays set after it closes, so a connection gets one session channel in its whole
    // life.
    if (s.channel)
        return nullptr;
    s.channel = ssh_channel_new(session);
    if (!s.channel)
        return nullptr;
    ssh_callbacks_init(&s.channelCallbacks);
    s.channelCallbacks.userdata = &s;
    s.channelCallbacks.channel_data_function = data;
    s.channelCallbacks.channel_eof_function = ended;
    s.channelCallbacks.channel_close_function = ended;
    s.channelCallbacks.channel_pty_request_function = ptyRequest;
    s.channelCallbacks.channel_pty_window_change_function = windowChange;
    s.channelCallbacks.channel_env_request_function = environment;
    s.channelCallbacks.channel_shell_request_function = shell;
    s.channelCallbacks.channel_exec_request_function = refuseCommand;
    s.channelCallbacks.channel_subsystem_request_function = refuseCommand;
    ssh_set_channel_callbacks(s.channel, &s.channelCallbacks);
    return s.channel;
}

} // namespace

SshViewer::SshViewer(SshHost& host, int fd) : state(std::make_unique<State>()) {
    State& s = *state;
    s.host = host.state.get();
    s.session = ssh_new();
    if (!s.session || ssh_bind_accept_fd(s.host->bind, s.session, fd) != SSH_OK) {
        // A constructor cannot return failure; the first step() reports this one.
        s.over = true;
        s.why = "the SSH session could not start";
        return;
    }
    ssh_set_blocking(s.session, 0);
    // zlib's fastest level for a client that asks for compression (ssh -C): libssh's default
    // (7) costs the server ten times an uncompressed viewer's CPU.
    const int fastest = 1;
    ssh_options_set(s.session, SSH_OPTIONS_COMPRESSION_LEVEL, &fastest);
    ssh_callbacks_init(&s.serverCallbacks);
    s.serverCallbacks.userdata = &s;
    s.serverCallbacks.auth_none_function = authNone;
    s.serverCallbacks.auth_password_function = authPassword;
    s.serverCallbacks.auth_pubkey_function = authKey;
    s.serverCallbacks.channel_open_request_session_function = openSession;
    ssh_set_server_callbacks(s.session, &s.serverCallbacks);
    ssh_set_auth_methods(s.session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD |
                                        SSH_AUTH_METHOD_PUBLICKEY);
}

SshViewer::~SshViewer() = default;

bool SshViewer::step(std::string& keys, std::string& why) {
    State& s = *state;
    if (s.over) {
        why = s.why;
        return false;
    }
    // The exchange takes several round trips, so it may span many steps; SSH_AGAIN means it waits
    // for more bytes and the connection is still good.
    if (!s.exchanged) {
        const int rc = ssh_handle_key_exchange(s.session);
        if (rc == SSH_AGAIN)
            return true;
        if (rc != SSH_OK) {
            why = std::string("key exchange: ") + ssh_get_error(s.session);
            s.over = true;
            return false;
        }
        s.exchanged = true;
        s.event = ssh_event_new();
        ssh_event_add_session(s.event, s.session);
    }
    // The callbacks run inside the poll and append to the caller's string, so the pointer is set
    // for just that call. Keys that arrive together with the end are in the string even though
    // false is returned.
    s.data = &keys;
    const int rc = ssh_event_dopoll(s.event, 0);
    s.data = nullptr;
    if (rc == SSH_ERROR || !ssh_is_connected(s.session)) {
        s.over = true;
        // A reason already set by ended() is kept.
        if (s.why.empty())
            s.why = "closed by the viewer";
    }
    why = s.why;
    return !s.over;
}

bool SshViewer::shellStarted() const { return state->shell; }

// Reading clears the mark, so several changes between two calls give one true, and told() has the
// latest size.
bool SshViewer::sizeChanged() {
    const bool changed = state->resized;
    state->resized = false;
    return changed;
}

bool SshViewer::hasPty() const { return state->pty; }

const TelnetTold& SshViewer::told() const { return state->told; }

namespace {

// libssh keeps what the socket does not take in its own buffer; a frame is handed over only
// once that has gone (flushed), so at most one piece (kMostPerWrite) waits there.
bool flushed(SshViewer::State& s) {
    // A timeout of 0 sends what the socket takes now. SSH_AGAIN means bytes are left over, which
    // is not a failure.
    const int rc = ssh_blocking_flush(s.session, 0);
    s.unsent = rc == SSH_AGAIN;
    return rc != SSH_ERROR;
}

} // namespace

// True does not mean all has gone; sending() tells that.
bool SshViewer::flushOut() { return !state->over && state->session && flushed(*state); }

long SshViewer::send(const char* bytes, std::size_t length) {
    State& s = *state;
    if (s.over || !s.channel || !flushed(s))
        return -1;
    if (s.unsent)
        return 0;
    // The smallest of length, window and kMostPerWrite is written. For 40000 bytes and a window of
    // 30000 that is 16384, and the caller comes back with the other 23616; with a window of 5000
    // it is 5000.
    const std::size_t room =
        std::min<std::size_t>(ssh_channel_window_size(s.channel), kMostPerWrite);
    if (room == 0)
        return 0;
    const int written =
        ssh_channel_write(s.channel, bytes, static_cast<uint32_t>(std::min(length, room)));
    if (written == SSH_ERROR || !flushed(s))
        return -1;
    // These bytes count as taken even if the flush left some in libssh; the next call then returns
    // 0 until they are gone.
    return written;
}

bool SshViewer::sending() const { return state->unsent; }

void SshViewer::finish() {
    State& s = *state;
    if (s.channel && !s.over) {
        // Without a status OpenSSH's client exits 255, as when the connection fails.
        ssh_channel_request_send_exit_status(s.channel, 0);
        // The order matters: status and EOF have to go before the close, after which the channel
        // carries nothing more. What the socket does not take now is left for flushOut().
        ssh_channel_send_eof(s.channel);
        ssh_channel_close(s.channel);
        ssh_blocking_flush(s.session, 0);
    }
}

int SshViewer::fd() const { return state->session ? ssh_get_fd(state->session) : -1; }

} // namespace zora6
