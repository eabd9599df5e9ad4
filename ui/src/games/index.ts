// The games subsystem's door: the panel that lists and frames the games.

export { GamesPanel, type GamesPanelProps } from "./GamesPanel";
