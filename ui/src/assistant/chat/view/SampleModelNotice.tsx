// Shown while the chat's model is the stand-in: its replies are samples, and
// the notice says so and opens the page where a real model is set up.

import { useEffect, useReducer } from "react";
import { onWindowEvents } from "../../../base/windowEvents";
import { getResolvedAIConfig, type CatalogModel } from "../../models/catalog";
import { isSampleModel, openModelSetup, SAMPLE_MODEL_NOTICE } from "../../models/sampleModel";
import { PICKER_REFRESH_EVENTS } from "../composer/modelChoices";

export function SampleModelNotice({ model }: { model: CatalogModel | undefined }) {
  const [, refresh] = useReducer((count: number) => count + 1, 0);
  useEffect(() => onWindowEvents(PICKER_REFRESH_EVENTS, refresh), []);
  if (!isSampleModel(getResolvedAIConfig(model))) return null;
  return (
    <div className="chat-sample-notice" role="note" aria-label={SAMPLE_MODEL_NOTICE.title}>
      <strong>{SAMPLE_MODEL_NOTICE.title}</strong>
      <p>{SAMPLE_MODEL_NOTICE.text}</p>
      <p>{SAMPLE_MODEL_NOTICE.hint}</p>
      <button type="button" className="chat-button primary" onClick={openModelSetup}>
        {SAMPLE_MODEL_NOTICE.action}
      </button>
    </div>
  );
}
