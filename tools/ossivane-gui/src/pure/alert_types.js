// The alert types and tiers, each named once: the page's filters, filter boxes, counters and type
// badges all come from these two lists. No page and no state.

// In the stored record's key order: [alert_type, settings key, filter box, counter, badge text, badge class].
const TYPE_ROWS = [
  ["hod_break", "show_hod_break", "filter-hod", "stat-hod-count", "HOD Break", "type-hod"],
  ["lod_break", "show_lod_break", "filter-lod", "stat-lod-count", "LOD Break", "type-lod"],
  ["volume_acceleration", "show_volume_accel", "filter-vol", "stat-vol-count", "Vol Accel", "type-vol"],
  ["top_reversal", "show_top_reversal", "filter-top", "stat-top-count", "Top Rev", "type-top"],
  ["bottom_reversal", "show_bottom_reversal", "filter-bot", "stat-bot-count", "Bot Rev", "type-bot"],
  ["squeeze", "show_squeeze", "filter-squeeze", "stat-sq-count", "Squeeze", "type-sq"],
  ["micro_squeeze", "show_micro_squeeze", "filter-msq", "stat-msq-count", "\u03bcSQZ", "type-msq"],
  ["open_momentum", "show_open_momentum", "filter-om", "stat-om-count", "OM", "type-om"],
  ["fade_entry", "show_fade_entry", "filter-fade", "stat-fade-count", "Fade", "type-fade"],
  ["hod_reversal", "show_hod_reversal", "filter-hod-rev", "stat-hod-rev-count", "HODR", "type-hod-rev"],
  ["lod_bounce", "show_lod_bounce", "filter-lod-bnc", "stat-lod-bnc-count", "LODB", "type-lod-bnc"],
];

export const ALERT_TYPES = TYPE_ROWS.map(([type, key, boxId, counterId, text, badgeClass]) => ({
  type,
  key,
  boxId,
  counterId,
  text,
  badgeClass,
}));

// The tiers as upper-cased from tier_display, best first; the filter flag is the state's name.
export const TIERS = [
  { tier: "A", flag: "tier_a", key: "show_tier_a", boxId: "filter-tier-a" },
  { tier: "B", flag: "tier_b", key: "show_tier_b", boxId: "filter-tier-b" },
  { tier: "C", flag: "tier_c", key: "show_tier_c", boxId: "filter-tier-c" },
];

// The filter boxes in the stored record's key order: each stored key sets the filter flag of its box.
export const FILTER_SETTINGS = [
  ...ALERT_TYPES.map(({ type, key, boxId }) => ({ key, flag: type, boxId })),
  ...TIERS.map(({ flag, key, boxId }) => ({ key, flag, boxId })),
];
