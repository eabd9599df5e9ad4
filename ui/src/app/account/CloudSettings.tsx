// App Settings' cloud group: the two data preferences every cloud request
// carries. The service's address is the build's (README.md), not a setting.

import { useState } from "react";
import { Switch } from "../../components/Switch";
import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";

const DENY_KEY = "tovrane-cloud-deny-data-collection";
const ZDR_KEY = "tovrane-cloud-zdr-required";

export function CloudSettingsGroup() {
  const [deny, setDeny] = useState(() => getPersistentSetting(DENY_KEY) !== "false");
  const [zdr, setZdr] = useState(() => getPersistentSetting(ZDR_KEY) === "true");

  return (
    <>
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
