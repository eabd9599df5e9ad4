// App Settings' cloud group: the cloud service address (empty: no cloud, and
// nothing is sent) and the two data preferences every cloud request carries.

import { useState } from "react";
import { Switch } from "../../components/Switch";
import { CLOUD_BASE_URL_KEY, cloudAddressProblem, cloudAddressText } from "../../assistant/models/cloudService";
import { getPersistentSetting, removePersistentSetting, setPersistentSetting } from "../../frame/settings";
import { dispatchWindowEvent } from "../../base/windowEvents";

declare module "../../base/windowEvents" {
  interface WindowEvents {
    "tovrane-cloud-base-url-changed": string;
  }
}

const DENY_KEY = "tovrane-cloud-deny-data-collection";
const ZDR_KEY = "tovrane-cloud-zdr-required";

export function CloudSettingsGroup() {
  const [address, setAddress] = useState(() => getPersistentSetting(CLOUD_BASE_URL_KEY) ?? "");
  const [saved, setSaved] = useState(address);
  const [deny, setDeny] = useState(() => getPersistentSetting(DENY_KEY) !== "false");
  const [zdr, setZdr] = useState(() => getPersistentSetting(ZDR_KEY) === "true");
  const trimmed = address.trim().replace(/\/+$/, "");
  const problem = trimmed ? cloudAddressProblem(trimmed) : null;
  // Stored as read, so the page and the shell's HTTP client send to the same host.
  const stored = problem ? trimmed : cloudAddressText(trimmed);

  const save = () => {
    if (problem || stored === saved) return;
    const done = stored
      ? setPersistentSetting(CLOUD_BASE_URL_KEY, stored)
      : removePersistentSetting(CLOUD_BASE_URL_KEY);
    void Promise.resolve(done).catch(() => undefined);
    setSaved(stored);
    setAddress(stored);
    dispatchWindowEvent("tovrane-cloud-base-url-changed", stored);
  };

  return (
    <>
      <h3>Cloud service</h3>
      <p className="section-text">
        The address of the Tovrane Cloud service for sign-in and cloud models. Leave it empty to use Tovrane without
        one; nothing is then sent to a cloud service.
      </p>
      <form
        className="cloud-address"
        onSubmit={(event) => {
          event.preventDefault();
          save();
        }}
      >
        <label>
          <span className="visually-hidden">Cloud service address</span>
          <input
            type="url"
            aria-label="Cloud service address"
            placeholder="https://cloud.example.com"
            spellCheck={false}
            value={address}
            aria-invalid={problem !== null}
            onChange={(event) => setAddress(event.target.value)}
            onBlur={save}
          />
        </label>
        <button type="submit" disabled={problem !== null || stored === saved}>
          Save
        </button>
      </form>
      {problem ? (
        <p className="section-text cloud-address-problem" role="alert">
          {problem}
        </p>
      ) : (
        !saved && <p className="section-text">No cloud service is set: cloud sign-in and cloud models are off.</p>
      )}
      <h3>Cloud data preferences</h3>
      <p className="section-text">How cloud model providers may treat what you send.</p>
      <Switch
        title="Deny data collection"
        text="Only use providers that do not collect or train on your prompts."
        checked={deny}
        onChange={(on) => {
          setDeny(on);
          void setPersistentSetting(DENY_KEY, on ? "true" : "false").catch(() => undefined);
        }}
      />
      <Switch
        title="Require zero data retention"
        text="Only use providers that keep nothing after answering. Fewer models may be available."
        checked={zdr}
        onChange={(on) => {
          setZdr(on);
          void setPersistentSetting(ZDR_KEY, on ? "true" : "false").catch(() => undefined);
        }}
      />
    </>
  );
}
