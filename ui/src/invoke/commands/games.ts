// Games: the loopback server for the games kept in the application's resources.

import { command } from "./command";

/** Answers the server's base URL. */
export const startGamesServer = () => command("start_games_server");
