#pragma once
// AppStateRecord, the one central state of the user interface: a bundle of
// signal handles (UI thread only) and a few shared members for the audio,
// media and transfer threads. It is reached through the handle AppState
// (state/handle.hpp), whose copies share this one record. Created once by the
// root component with the root scope current.
//
//   auto state = state::AppState::new_(has_dock_parent);   // reads dms.json, transfers.json, identity.json
//   state->send_ws(json{{"action", "typing"}, {"channel_id", id}});
//   if (auto auth = state->current_auth()) ...             // a tracked read
//
// The methods are grouped by concern; their bodies live in src/state/*.cpp.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/hotkeys.hpp"
#include "desktop/updater.hpp"
#include "identity/device_link.hpp"
#include "identity/link_request.hpp"
#include "identity/local.hpp"
#include "identity/recovery.hpp"
#include "media/notify_sound.hpp"
#include "models/channel.hpp"
#include "models/emoji.hpp"
#include "models/invite_link.hpp"
#include "models/message.hpp"
#include "models/prefs.hpp"
#include "models/server_entry.hpp"
#include "models/server_info.hpp"
#include "models/stream.hpp"
#include "models/theme.hpp"
#include "models/user.hpp"
#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "screenshare/hw_probe.hpp"
#include "screenshare/send.hpp"
#include "settings/fonts.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"
#include "state/server_activity.hpp"
#include "state/transfers.hpp"
#include "state/values.hpp"
#include "ui/reactive.hpp"
#include "voice/media_sessions.hpp"
#include "voice/session.hpp"
#include "voice/voice_resume.hpp"

namespace kestrune::media {
struct GainMap;
struct ProcessingMirror;
struct PttGate;
}  // namespace kestrune::media
namespace kestrune::rt {
class AtomicF32;
}

namespace kestrune::state {

template <class T>
using Signal = ui::Signal<T>;
template <class T>
using Shared = std::shared_ptr<T>;

using TextSender = rt::Sender<std::string>;
using Json = nlohmann::json;

struct AppStateRecord : std::enable_shared_from_this<AppStateRecord> {
  // ---- servers, connections, the open server, chat and voice ----
  Signal<std::vector<models::ServerEntry>> servers;
  Signal<std::optional<std::string>> active_server;
  Signal<std::map<std::string, ConnStatus>> conn_statuses;
  Signal<std::vector<models::Channel>> channels;
  Signal<std::vector<models::Category>> categories;
  Signal<std::optional<std::string>> active_channel;
  Signal<std::optional<std::string>> voice_channel;
  Signal<std::vector<models::Message>> messages;
  Signal<std::optional<std::string>> pending_read_channel;
  Signal<bool> server_data_loaded;
  Signal<std::vector<std::pair<std::string, std::vector<models::Message>>>> message_cache;
  Signal<std::vector<models::OnlineUser>> online_users;
  Signal<bool> self_muted;
  Signal<bool> self_deafened;
  Signal<models::HotkeyBindings> hotkey_bindings;
  Signal<desktop::hotkeys::HotkeyStatus> hotkey_status;
  Signal<std::optional<std::string>> notice;
  Signal<std::vector<models::Role>> roles;
  Signal<std::vector<std::string>> my_permissions;
  Signal<std::string> server_name;
  Signal<std::optional<std::string>> server_version;
  Signal<std::map<std::string, bool>> server_has_avatar;
  Signal<std::map<std::string, std::uint64_t>> server_avatar_versions;
  Signal<std::map<std::string, std::uint64_t>> user_avatar_versions;
  Signal<std::optional<TextSender>> ws_tx;
  Signal<std::map<std::string, TextSender>> ws_tx_by_server;
  Signal<std::optional<std::string>> voice_server;
  Signal<std::string> voice_channel_name;
  Signal<std::string> voice_server_name;
  Signal<std::map<std::string, std::pair<std::string, TaskHandle>>>
      connection_tasks;  // address -> (user id, task)
  Signal<std::map<std::string, ServerUnread>> server_unread;
  Signal<std::map<std::string, state::server_activity::ServerActivity>> server_activity;
  Signal<std::optional<voice::resume::VoiceResume>> voice_resume;
  Signal<std::set<std::string>> awaiting_wake_answer;
  Signal<std::optional<voice::VoiceNetStats>> voice_net_stats;
  Signal<std::map<std::string, std::deque<std::uint32_t>>> ping_history;  // oldest first, 12 newest kept
  Signal<std::optional<std::string>> voice_session_id;
  // From the start of a session until it reports the call up (or ends): the
  // joined channel's row says "Connecting…" meanwhile.
  Signal<bool> voice_connecting;
  Signal<std::optional<StopSender>> voice_stop;
  Signal<std::optional<TaskHandle>> voice_task;

  // ---- preference mirrors and audio members ----
  Signal<std::string> theme;
  Signal<models::CustomTheme> custom_theme;
  Signal<models::CustomTheme> custom_fancy_theme;
  Signal<std::vector<models::SavedTheme>> saved_themes;
  Signal<models::NotificationSettings> notification_settings;
  Signal<std::unordered_map<std::string, models::SoundChoice>> notification_sounds;
  Signal<bool> group_members_by_role;
  Signal<bool> users_panel_collapsed;
  Signal<bool> debug_mode;
  Signal<bool> clock_24h;
  Signal<float> chat_scale;
  Signal<float> ui_zoom;
  Signal<bool> compact_chat;
  Signal<bool> show_send_button;
  Signal<bool> card_backdrop;
  Signal<std::uint32_t> group_spacing;
  Signal<std::optional<std::string>> ui_font;
  Signal<std::optional<std::string>> chat_font;
  Signal<std::vector<settings::fonts::FontFile>> installed_fonts;
  Signal<float> channel_width;
  Signal<std::optional<std::string>> manual_status;  // "invisible" is the stored preference "invisible"
  Signal<std::uint32_t> auto_away_minutes;
  Signal<rt::Instant> last_activity;
  Signal<bool> auto_away_active;
  Signal<models::AudioSettings> audio_settings;
  Signal<std::optional<rt::Sender<models::AudioSettings>>> mic_test_settings_tx;
  Signal<std::optional<StopSender>> mic_test_stop;
  Signal<std::optional<std::string>> mic_test_message;
  Signal<models::ScreenShareSettings> screenshare_settings;
  Signal<std::optional<std::string>> screenshare_restore_token;
  Signal<std::optional<std::string>> screenshare_encoder_gpu;
  Signal<models::ScreenShareAudioChoice> screenshare_audio;

  // ---- unread tracking, popovers, soundboard, streams, DMs, transfers, identity ----
  Signal<std::set<std::string>> unread_channels;
  Signal<bool> window_focused;
  Signal<std::map<std::string, std::uint32_t>> channel_mentions;
  Signal<std::map<std::string, rt::Instant>> voice_active_since;
  Signal<std::optional<std::string>> jump_to_message;
  Signal<std::uint64_t> pins_version;
  Signal<std::unordered_map<std::string, models::ChannelNotifyLevel>> channel_notify;
  Signal<std::optional<std::string>> status_text;
  Signal<std::optional<desktop::updater::UpdateState>> update_state;
  Signal<bool> update_dismissed;  // the update banner was closed
  Signal<desktop::updater::CheckStatus> update_check_status;
  Signal<std::uint64_t> read_mark_generation;
  Signal<std::set<std::pair<std::string, std::string>>> pending_reads;  // (address, channel id)
  Signal<std::map<std::string, std::vector<std::string>>> unread_message_ids;
  Signal<std::optional<ProfilePopover>> profile_popover;
  Signal<std::set<std::string>> speaking_users;
  Signal<std::map<std::string, std::map<std::string, std::uint64_t>>> typing_users;
  Signal<std::vector<models::SoundboardClip>> soundboard_clips;
  Signal<std::vector<models::CustomEmoji>> custom_emojis;
  Signal<std::vector<models::StickerPack>> sticker_packs;
  Signal<bool> picker_stickers;                            // the emoji picker shows its sticker mode
  Signal<std::optional<std::string>> picker_sticker_pack;  // the sticker pack the sticker pane shows
  Signal<std::optional<std::string>> flashed_clip;
  Signal<std::map<std::string, SoundboardFlash>> soundboard_flash;
  Signal<std::unordered_map<std::string, models::UserAudioPref>> user_volumes;
  Signal<float> soundboard_volume;
  Signal<std::unordered_map<std::string, models::SoundboardLayout>> soundboard_layouts;
  Signal<std::optional<AnchoredPopover>> volume_popover;
  Signal<std::optional<AnchoredPopover>> anchor_popover;
  Signal<bool> status_popover_open;
  Signal<std::map<std::string, std::string>> video_producers;  // sharer's user id -> producer id
  Signal<std::map<std::string, models::StreamInfo>> live_streams;
  Signal<std::map<std::string, std::string>> listen_hosts;  // host's user id -> producer id
  Signal<std::optional<ListenHandle>> listen_session;
  Signal<std::optional<ListenResume>> listen_resume;
  Signal<float> listening;  // the listen-along volume
  Signal<bool> own_share_party;
  Signal<std::string> stream_title;
  Signal<std::map<std::string, std::string>> stream_producers;  // sharer's user id -> audio producer id
  Signal<std::map<std::string, std::vector<std::string>>> stream_viewers;
  Signal<std::map<std::string, ViewerHandle>> viewers;
  Signal<std::map<std::string, StreamResume>> stream_resume;
  Signal<std::optional<std::string>> own_share_producer;
  Signal<std::optional<StopSender>> own_share_stop;
  Signal<std::optional<TaskHandle>> sharing;
  Signal<std::optional<screenshare::hw_probe::HwReport>> hw_report;
  Signal<std::optional<screenshare::send::ShareStats>> share_stats;
  Signal<ViewerLayoutMode> dock_mode;
  Signal<std::optional<std::string>> focused_viewer;
  Signal<std::uint32_t> video_suppressions;
  Signal<std::optional<Rect>> dock_rect;
  Signal<std::optional<std::string>> fullscreen_viewer;
  Signal<std::map<std::string, ViewerPlacement>> viewer_placements;
  Signal<std::optional<StreamHover>> stream_hover;
  Signal<std::optional<Rect>> soundboard_panel_rect;
  Signal<std::map<std::string, std::string>> stream_owners;  // producer id -> sharer's user id
  state::DmState dm;
  transfers::TransferState transfers;  // its session map and update queue reach the transfer threads
  Signal<std::optional<identity::Local>> identity;
  // A new identity's recovery code until the user confirms they kept it.
  Signal<std::optional<identity::UnconfirmedCode>> unconfirmed_recovery_code;
  Signal<std::map<std::string, std::int64_t>> vault_versions;
  Signal<std::vector<identity::LinkRequest>> link_requests;
  Signal<std::optional<models::invite_link::JoinLink>> pending_join_link;
  Signal<std::optional<identity::device_link::QrLink>> pending_signin_link;
  Signal<bool> signin_start_open;  // the server rail shows the sign-in start dialog
  bool has_dock_parent = false;

  // ---- shared with engine threads; the members above are UI thread only ----
  // The voice session's audio and the microphone test. The UI thread stores
  // the mirrors (toggle_mute, toggle_deafen, resume_voice, sync_audio_mirrors);
  // the capture and playback of the voice session ("voice-session") and of the
  // microphone test ("mic-test", handed these through MicTestHandles) load
  // them. input_level_db goes the other way: capture stores it, the level
  // meters on the UI thread load it.
  Shared<std::atomic<bool>> muted_mirror;
  Shared<std::atomic<bool>> deafened_mirror;
  Shared<media::ProcessingMirror> audio_processing_mirror;
  Shared<rt::AtomicF32> input_volume_mirror;
  Shared<rt::AtomicF32> output_volume_mirror;
  Shared<rt::AtomicF32> input_level_db;
  // The push-to-talk gate: the UI thread sets mode and delay
  // (sync_audio_mirrors), the global-shortcut listener and its release timer
  // open and close it, capture of the voice session and of the microphone test
  // reads it every frame.
  Shared<media::PttGate> audio_flags_mirror;
  // Voice session playback: per-member gains, written by the UI thread
  // (set_user_volume, set_user_muted) under the map's lock, and the soundboard
  // volume; read by the voice session's playback.
  Shared<media::GainMap> user_gains;
  Shared<rt::AtomicF32> soundboard_volume_mirror;
  // The microphone test only: the UI thread switches it, "mic-test" reads it
  // to decide whether it plays the voice back.
  Shared<std::atomic<bool>> mic_test_loopback;
  // Signalling inboxes of the media sessions (voice, stream viewers, own share,
  // listen-along): the UI thread registers and unregisters them, the event
  // socket router copies frames into them under the lock, and each session's
  // thread drains its own inbox.
  Shared<voice::MediaSessions> media_sessions;

  // One record per state: copying it would split the state in two.
  AppStateRecord(const AppStateRecord&) = delete;
  AppStateRecord& operator=(const AppStateRecord&) = delete;

  // A handle to this record, for tasks and callees that keep the state.
  [[nodiscard]] AppState self() const;

  // ---- sign-in lookups and connection status (tracked reads) ----
  [[nodiscard]] std::optional<models::AuthResponse> current_auth() const;
  // Untracked: callers in tasks must not subscribe.
  [[nodiscard]] std::optional<models::AuthResponse> auth_for(std::string_view address) const;
  [[nodiscard]] ConnStatus conn_status() const;
  [[nodiscard]] bool server_awake(const models::ServerEntry& entry) const;
  [[nodiscard]] static std::optional<std::uint32_t> ping_ms(
      const Signal<std::map<std::string, std::deque<std::uint32_t>>>& history, std::string_view address);
  [[nodiscard]] std::optional<std::uint32_t> ping_ms(std::string_view address) const {
    return ping_ms(ping_history, address);
  }
  // Text from the add-server box: a sign-in link, a join link or a bare address.
  void open_entry(std::string_view text) const;

  // ---- socket sending and own presence ----
  void send_ws(const Json& value) const;
  void send_all_ws(const Json& value) const;
  [[nodiscard]] std::optional<TextSender> voice_ws_tx() const;
  void send_voice_ws(const Json& value) const;
  void apply_own_status(const std::string& status) const;
  void set_manual_status(std::optional<std::string> status) const;
  void set_status_text(std::string_view text) const;

  // ---- members, roles, permissions and media addresses (tracked reads) ----
  [[nodiscard]] static std::vector<std::pair<std::string, std::string>> member_names(
      const Signal<std::vector<models::OnlineUser>>& members);
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> member_names() const {
    return member_names(online_users);
  }
  [[nodiscard]] static std::optional<models::Role> top_role(const Signal<std::vector<models::Role>>& roles,
                                                            const std::vector<std::string>& role_ids);
  [[nodiscard]] std::optional<models::Role> top_role(const std::vector<std::string>& role_ids) const {
    return top_role(roles, role_ids);
  }
  [[nodiscard]] static std::optional<std::string> user_color(const Signal<std::vector<models::Role>>& roles,
                                                             const std::vector<std::string>& role_ids);
  [[nodiscard]] std::optional<std::string> user_color(const std::vector<std::string>& role_ids) const {
    return user_color(roles, role_ids);
  }
  [[nodiscard]] bool can_edit_message(std::string_view author_id) const;
  [[nodiscard]] bool can_delete_message(std::string_view author_id) const;
  [[nodiscard]] std::optional<std::string> user_avatar_url(std::string_view user_id) const;
  [[nodiscard]] std::optional<std::string> server_avatar_url() const;
  // (open server's address or "", custom emoji id -> name)
  [[nodiscard]] std::pair<std::string, std::map<std::string, std::string>> emoji_ctx() const;
  [[nodiscard]] models::ChannelNotifyLevel channel_notify_level(std::string_view channel_id) const;

  // ---- read marks and notification sounds ----
  // Clears the channel's unread marks at once and sends the read mark in a
  // task of the calling scope; a failed mark waits in pending_reads.
  void mark_channel_read(const std::string& channel_id) const;
  // A message of someone else in the open channel: seen (read mark 2 s after
  // the last of a burst) while the window has the focus and the DM view is closed.
  void note_message_in_active_channel(const std::string& channel_id) const;
  void play_notification(media::notify_sound::Sound sound) const;

  // ---- sign-out ----
  void log_out(const std::string& address) const;
  void force_logout(const std::string& address, std::string message) const;

  // ---- voice session control ----
  void toggle_mute() const;
  void toggle_deafen() const;
  void broadcast_voice_state() const;
  void end_voice_session() const;
  void leave_voice() const;
  void release_voice_server() const;
  [[nodiscard]] std::optional<std::string> voice_user_id() const;
  [[nodiscard]] bool viewing_voice_server() const;
  [[nodiscard]] std::optional<std::string> soundboard_address() const;
  void sync_audio_mirrors() const;
  void start_mic_test() const;
  void stop_mic_test() const;

  // ---- per-member playback ----
  [[nodiscard]] models::UserAudioPref user_audio(std::string_view user_id) const;
  void set_user_volume(const std::string& user_id, float volume) const;
  void set_user_muted(const std::string& user_id, bool muted) const;

  // ---- voice resume ----
  [[nodiscard]] std::optional<voice::resume::VoiceResume> voice_resume_record() const;
  void save_voice_resume() const;
  void resume_voice(const std::string& address) const;

  // ---- listen-along ----
  void toggle_listening(const std::string& host_id) const;
  void end_listening() const;
  void stop_listening() const;
  void listen_host_started(const std::string& host_id, const std::string& producer_id,
                           models::StreamInfo info) const;
  void listen_host_ended(const std::string& host_id, const std::optional<std::string>& producer_id) const;
  void remember_listening() const;
  void resume_listening(const std::string& host_id) const;
  void set_listen_volume(float volume) const;
  [[nodiscard]] std::optional<std::string> own_listen_producer() const;

  // ---- stream viewers and media sessions ----
  void close_viewer(const std::string& producer_id) const;
  void popout_viewer(const std::string& producer_id) const;
  static void redock_viewer(const Signal<std::map<std::string, ViewerPlacement>>& placements,
                            const std::string& producer_id);
  void redock_viewer(const std::string& producer_id) const { redock_viewer(viewer_placements, producer_id); }
  [[nodiscard]] std::vector<std::string> viewer_names(const std::string& producer_id) const;
  static void register_media_session(voice::MediaSessions& registry, const std::string& session_id,
                                     voice::Inbox inbox);
  void register_media_session(const std::string& session_id, voice::Inbox inbox) const {
    register_media_session(*media_sessions, session_id, std::move(inbox));
  }
  static void unregister_media_session(voice::MediaSessions& registry, const std::string& session_id);
  void unregister_media_session(const std::string& session_id) const {
    unregister_media_session(*media_sessions, session_id);
  }
  void stop_screen_share() const;

  // ---- live streams and stream resume ----
  void reload_streams() const;
  void stream_started(const std::string& user_id) const;
  void stream_audio_started(const std::string& user_id) const;
  void remember_stream(const std::string& user_id) const;
  void remember_all_streams() const;
  void resume_stream(const std::string& user_id) const;

 private:
  friend class AppState;
  // The other members are set by AppState::new_(); only these two have no empty form.
  AppStateRecord(state::DmState dm_state, transfers::TransferState transfer_state)
      : dm(std::move(dm_state)), transfers(std::move(transfer_state)) {}
};

}  // namespace kestrune::state
