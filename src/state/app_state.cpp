/*
 * Builds the shared application state and hands out counted handles to it. new_ loads the stored
 * parts first, makes the record that owns everything, then gives its signals and shared objects
 * their start values and returns a handle. Some settings exist twice, as a signal and as an atomic
 * that can be read without it; the muted, deafened and volume pairs start equal here, and code
 * that changes one side must keep the other in step.
 */
#include "state/app_state.hpp"
#include "state/internal.hpp"

#include "media/links.hpp"
#include "rt/atomic_f32.hpp"

namespace kestrune::state {

namespace {

// The argument's type fixes the signal's type: 1.0f gives a signal of float, where 1.0 would give
// one of double. Const is dropped because the parameter is taken by value, so fields of a const
// record work too.
template <class T>
Signal<T> signal(T initial) {
  return Signal<T>(std::move(initial));
}

}  // namespace

AppState::AppState(std::shared_ptr<AppStateRecord> record) : record_(std::move(record)) {}

// Turns a reference to the record back into an owning handle. shared_from_this() on a const object
// yields a pointer to const, which the cast undoes; the result joins the existing owners. It must
// not be called from the record's constructor, where no shared pointer owns the object yet.
AppState AppStateRecord::self() const {
  // Every record is owned by the shared pointer new_() made, so this never throws.
  return AppState(std::const_pointer_cast<AppStateRecord>(shared_from_this()));
}

// Each call makes a separate record, so code that wants to share state copies the handle. Signals
// are created here, hence the root scope has to be current during the call.
AppState AppState::new_(bool has_dock_parent) {
  // A default-built record, not what load_prefs() returns: saved preferences have to be applied
  // after this function.
  const models::Prefs defaults;
  // The three files, in this order; each problem ends in an empty value. The
  // signals need no input, so reading the files first changes nothing else.
  auto dm_state = state::DmState::create();
  auto transfer_state = transfers::TransferState::create();
  // The variable hides the namespace of the same name, yet identity::UnconfirmedCode below still
  // resolves, because lookup of a name before :: ignores variables.
  auto identity = identity::load();
  // The constructor is private, hence no make_shared.
  AppState state(
      std::shared_ptr<AppStateRecord>(new AppStateRecord(std::move(dm_state), std::move(transfer_state))));
  // A plain reference that owns nothing; it stays valid because state holds the record until the
  // return.
  AppStateRecord& s = *state;

  s.servers = signal(std::vector<models::ServerEntry>{});
  s.active_server = signal(std::optional<std::string>{});
  s.conn_statuses = signal(std::map<std::string, ConnStatus>{});
  s.channels = signal(std::vector<models::Channel>{});
  s.categories = signal(std::vector<models::Category>{});
  s.active_channel = signal(std::optional<std::string>{});
  s.voice_channel = signal(std::optional<std::string>{});
  s.messages = signal(std::vector<models::Message>{});
  s.pending_read_channel = signal(std::optional<std::string>{});
  s.server_data_loaded = signal(false);
  // A vector of pairs keeps its entries in order, but finding a key means a scan, and the type
  // does not stop a key from appearing twice.
  s.message_cache = signal(std::vector<std::pair<std::string, std::vector<models::Message>>>{});
  s.online_users = signal(std::vector<models::OnlineUser>{});
  s.self_muted = signal(false);
  s.self_deafened = signal(false);
  // Copies of this pointer reach the same atomic, so another thread can read the flag without
  // touching the signal. Nothing here links the two: a change to self_muted has to be stored in
  // the mirror as well.
  s.muted_mirror = std::make_shared<std::atomic<bool>>(false);
  s.deafened_mirror = std::make_shared<std::atomic<bool>>(false);
  s.audio_flags_mirror = std::make_shared<media::PttGate>();
  s.hotkey_bindings = signal(defaults.hotkeys);
  s.hotkey_status = signal(desktop::hotkeys::HotkeyStatus::Starting);
  s.notice = signal(std::optional<std::string>{});
  s.roles = signal(std::vector<models::Role>{});
  s.my_permissions = signal(std::vector<std::string>{});
  s.server_name = signal(std::string{});
  s.server_version = signal(std::optional<std::string>{});
  // A missing key can be told apart from false, so lookups should not use operator[], which would
  // insert false.
  s.server_has_avatar = signal(std::map<std::string, bool>{});
  s.server_avatar_versions = signal(std::map<std::string, std::uint64_t>{});
  s.user_avatar_versions = signal(std::map<std::string, std::uint64_t>{});
  // No sender exists at the start, so code that sends must cope with an empty optional here and a
  // missing key in the map below.
  s.ws_tx = signal(std::optional<TextSender>{});
  s.ws_tx_by_server = signal(std::map<std::string, TextSender>{});
  s.voice_server = signal(std::optional<std::string>{});
  s.voice_channel_name = signal(std::string{});
  s.voice_server_name = signal(std::string{});
  s.connection_tasks = signal(std::map<std::string, std::pair<std::string, TaskHandle>>{});
  s.server_unread = signal(std::map<std::string, ServerUnread>{});
  s.server_activity = signal(std::map<std::string, state::server_activity::ServerActivity>{});
  s.voice_resume = signal(std::optional<voice::resume::VoiceResume>{});
  s.awaiting_wake_answer = signal(std::set<std::string>{});
  s.voice_net_stats = signal(std::optional<voice::VoiceNetStats>{});
  s.ping_history = signal(std::map<std::string, std::deque<std::uint32_t>>{});
  s.media_sessions = std::make_shared<voice::MediaSessions>();
  s.voice_session_id = signal(std::optional<std::string>{});
  s.voice_connecting = signal(false);
  s.voice_stop = signal(std::optional<StopSender>{});
  s.voice_task = signal(std::optional<TaskHandle>{});

  // The values taken from defaults are copies, so nothing refers to that local record once it is
  // gone.
  s.theme = signal(defaults.theme);
  s.custom_theme = signal(defaults.custom_theme);
  s.custom_fancy_theme = signal(defaults.custom_fancy_theme);
  s.saved_themes = signal(defaults.saved_themes);
  s.notification_settings = signal(defaults.notifications);
  s.notification_sounds = signal(std::unordered_map<std::string, models::SoundChoice>{});
  s.group_members_by_role = signal(defaults.group_members_by_role);
  s.users_panel_collapsed = signal(defaults.users_panel_collapsed);
  s.debug_mode = signal(defaults.debug_mode);
  s.clock_24h = signal(defaults.clock_24h);
  s.chat_scale = signal(defaults.chat_scale);
  s.ui_zoom = signal(defaults.ui_zoom);
  s.compact_chat = signal(defaults.compact_chat);
  s.show_send_button = signal(defaults.show_send_button);
  s.card_backdrop = signal(defaults.card_backdrop);
  s.group_spacing = signal(defaults.group_spacing);
  s.ui_font = signal(defaults.ui_font);
  s.chat_font = signal(defaults.chat_font);
  s.installed_fonts = signal(std::vector<settings::fonts::FontFile>{});
  s.channel_width = signal(defaults.channel_width);
  s.manual_status = signal(std::optional<std::string>{});
  s.auto_away_minutes = signal(defaults.auto_away_minutes);
  // Starts at the present instant, so idle time is counted from creation and not from the clock's
  // origin.
  s.last_activity = signal(rt::clock()->now());
  s.auto_away_active = signal(false);
  s.audio_settings = signal(defaults.audio);
  s.audio_processing_mirror = std::make_shared<media::ProcessingMirror>();
  // Filled in before the record leaves this function, while no other thread can hold the mirror.
  s.audio_processing_mirror->values = media::processing_from(defaults.audio);
  s.input_volume_mirror = std::make_shared<rt::AtomicF32>(defaults.audio.input_volume);
  s.output_volume_mirror = std::make_shared<rt::AtomicF32>(defaults.audio.output_volume);
  // Zero decibels is a ratio of one, not silence; -100 is an amplitude ratio of 10^(-100/20), or
  // 0.00001.
  s.input_level_db = std::make_shared<rt::AtomicF32>(-100.0f);
  s.mic_test_settings_tx = signal(std::optional<rt::Sender<models::AudioSettings>>{});
  s.mic_test_stop = signal(std::optional<StopSender>{});
  s.mic_test_message = signal(std::optional<std::string>{});
  s.mic_test_loopback = std::make_shared<std::atomic<bool>>(true);
  s.screenshare_settings = signal(defaults.screenshare);
  s.screenshare_restore_token = signal(defaults.screenshare_restore_token);
  s.screenshare_encoder_gpu = signal(defaults.screenshare_encoder_gpu);
  s.screenshare_audio = signal(defaults.screenshare_audio);

  s.unread_channels = signal(std::set<std::string>{});
  s.window_focused = signal(true);
  s.channel_mentions = signal(std::map<std::string, std::uint32_t>{});
  s.voice_active_since = signal(std::map<std::string, rt::Instant>{});
  s.jump_to_message = signal(std::optional<std::string>{});
  // The explicit type matters: a bare 0 would make a signal of int.
  s.pins_version = signal(std::uint64_t{0});
  s.channel_notify = signal(defaults.channel_notify);
  s.status_text = signal(defaults.status_text);
  s.update_state = signal(std::optional<desktop::updater::UpdateState>{});
  s.update_dismissed = signal(false);
  s.update_check_status = signal(desktop::updater::CheckStatus::Idle);
  s.read_mark_generation = signal(std::uint64_t{0});
  // Being a set of pairs, it keeps one entry when the same pair is added twice.
  s.pending_reads = signal(std::set<std::pair<std::string, std::string>>{});
  s.unread_message_ids = signal(std::map<std::string, std::vector<std::string>>{});
  s.profile_popover = signal(std::optional<ProfilePopover>{});
  s.speaking_users = signal(std::set<std::string>{});
  s.typing_users = signal(std::map<std::string, std::map<std::string, std::uint64_t>>{});
  s.soundboard_clips = signal(std::vector<models::SoundboardClip>{});
  s.custom_emojis = signal(std::vector<models::CustomEmoji>{});
  s.sticker_packs = signal(std::vector<models::StickerPack>{});
  s.picker_stickers = signal(false);
  s.picker_sticker_pack = signal(std::optional<std::string>{});
  s.flashed_clip = signal(std::optional<std::string>{});
  s.soundboard_flash = signal(std::map<std::string, SoundboardFlash>{});
  s.user_volumes = signal(defaults.user_volumes);
  s.soundboard_volume = signal(defaults.soundboard_volume);
  s.soundboard_layouts = signal(defaults.soundboard_layouts);
  // Starts default-built and is not filled from user_volumes, so gains for volumes applied later
  // must be put in separately.
  s.user_gains = std::make_shared<media::GainMap>();
  s.soundboard_volume_mirror = std::make_shared<rt::AtomicF32>(defaults.soundboard_volume);
  s.volume_popover = signal(std::optional<AnchoredPopover>{});
  s.anchor_popover = signal(std::optional<AnchoredPopover>{});
  s.status_popover_open = signal(false);
  s.video_producers = signal(std::map<std::string, std::string>{});
  s.live_streams = signal(std::map<std::string, models::StreamInfo>{});
  s.listen_hosts = signal(std::map<std::string, std::string>{});
  s.listen_session = signal(std::optional<ListenHandle>{});
  s.listen_resume = signal(std::optional<ListenResume>{});
  s.listening = signal(1.0f);
  s.own_share_party = signal(false);
  s.stream_title = signal(std::string{});
  s.stream_producers = signal(std::map<std::string, std::string>{});
  s.stream_viewers = signal(std::map<std::string, std::vector<std::string>>{});
  s.viewers = signal(std::map<std::string, ViewerHandle>{});
  s.stream_resume = signal(std::map<std::string, StreamResume>{});
  s.own_share_producer = signal(std::optional<std::string>{});
  s.own_share_stop = signal(std::optional<StopSender>{});
  s.sharing = signal(std::optional<TaskHandle>{});
  s.hw_report = signal(std::optional<screenshare::hw_probe::HwReport>{});
  s.share_stats = signal(std::optional<screenshare::send::ShareStats>{});
  s.dock_mode = signal(ViewerLayoutMode::Viewer);
  s.focused_viewer = signal(std::optional<std::string>{});
  s.video_suppressions = signal(std::uint32_t{0});
  s.dock_rect = signal(std::optional<Rect>{});
  s.fullscreen_viewer = signal(std::optional<std::string>{});
  s.viewer_placements = signal(std::map<std::string, ViewerPlacement>{});
  s.stream_hover = signal(std::optional<StreamHover>{});
  s.soundboard_panel_rect = signal(std::optional<Rect>{});
  s.stream_owners = signal(std::map<std::string, std::string>{});

  // Moves the loaded value into its signal; the local variable must not be read after this.
  s.identity = signal(std::move(identity));
  // Starts empty whatever identity::load() gave.
  s.unconfirmed_recovery_code = signal(std::optional<identity::UnconfirmedCode>{});

  s.vault_versions = signal(std::map<std::string, std::int64_t>{});
  s.link_requests = signal(std::vector<identity::LinkRequest>{});
  s.pending_join_link = signal(std::optional<models::invite_link::JoinLink>{});
  s.pending_signin_link = signal(std::optional<identity::device_link::QrLink>{});
  s.signin_start_open = signal(false);
  // The one value that comes from the caller, stored without signal().
  s.has_dock_parent = has_dock_parent;
  return state;
}

}  // namespace kestrune::state
