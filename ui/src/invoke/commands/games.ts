// Games: the loopback server for the games kept in the application's resources.

import { invoke } from "../core";

/** Answers the server's base URL. */
export const startGamesServer = () => invoke<string>("start_games_server");
