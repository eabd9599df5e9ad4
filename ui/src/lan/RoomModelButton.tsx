// The button under the room's message box that picks the model this
// member's agent runs room tasks on; while none is picked it runs on the
// chat's model, and the button says so.

import { Cpu } from "lucide-react";
import { useState } from "react";
import type { RoomModel } from "./roomModel";

export function RoomModelButton({ model, chosen }: { model: RoomModel; chosen: string | null }) {
  const [open, setOpen] = useState(false);
  const current = model.agentModel();
  const label = current ? `${current.label}${chosen ? "" : " (the chat’s model)"}` : "Choose a model";
  const choices = open ? model.modelChoices() : [];
  return (
    <div className="room-model">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={`Agent model: ${label}`}
        className={current?.ready === false ? "room-model-unready" : undefined}
        onClick={() => setOpen(!open)}
      >
        <Cpu size={14} aria-hidden /> {label}
      </button>
      {open && (
        <ul role="menu" aria-label="Models for your agent" className="room-model-menu">
          {choices.length === 0 && <li className="room-meta">No model is set up on this device yet.</li>}
          {choices.map((choice) => (
            <li key={choice.id}>
              <button
                type="button"
                role="menuitemradio"
                aria-checked={choice.id === (chosen ?? current?.id)}
                onClick={() => {
                  model.setModel(choice.id);
                  setOpen(false);
                }}
              >
                {choice.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
