// "Chat": the chat's own switches, each saved at once.

import { useState } from "react";
import { Switch } from "../../components/Switch";
import { failureText } from "../models/failureText";
import { CHAT_SWITCHES, readSwitch, SAVE_FAILED_TEXT, type StoredSwitch, writeSwitch } from "./aiSwitches";
import { Notice } from "./fields";

const ROWS: { entry: StoredSwitch; title: string; text: string }[] = [
  {
    entry: CHAT_SWITCHES.titles,
    title: "Chat titles",
    text: "Let the model name each new chat from its first message.",
  },
  {
    entry: CHAT_SWITCHES.savedMessages,
    title: "Saved messages",
    text: "Keep messages to send later beside the composer.",
  },
  {
    entry: CHAT_SWITCHES.changesCardVibe,
    title: "Changed files in the Vibe chat",
    text: "Show a card listing the files an answer changed, in the chat of the Vibe layout.",
  },
  {
    entry: CHAT_SWITCHES.changesCardDev,
    title: "Changed files in the IDE chat",
    text: "Show the same card in the chat of the IDE layout.",
  },
];

export function ChatPage() {
  const [values, setValues] = useState(() => ROWS.map((row) => readSwitch(row.entry)));
  const [notice, setNotice] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const change = async (index: number, on: boolean) => {
    setValues((current) => current.map((value, at) => (at === index ? on : value)));
    try {
      await writeSwitch(ROWS[index]!.entry, on);
      setNotice(null);
    } catch (failure) {
      console.warn("[ChatPage] Saving a chat switch failed:", failureText(failure));
      setValues(ROWS.map((row) => readSwitch(row.entry)));
      setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
    }
  };
  return (
    <section aria-labelledby="chat-settings-heading" className="ai-page">
      <h2 id="chat-settings-heading">Chat</h2>
      <p className="section-text">How the AI chat behaves.</p>
      <div className="ai-switch-list">
        {ROWS.map((row, index) => (
          <Switch
            key={row.entry.key}
            title={row.title}
            text={row.text}
            checked={values[index]!}
            onChange={(on) => void change(index, on)}
          />
        ))}
      </div>
      <Notice notice={notice} />
    </section>
  );
}
