// The vibe workspace's profile menu: who is signed in (with the local photo),
// the way to the account and the settings, a new local photo, and the update
// while one is available. The photo stays on this computer: an image of at
// most 2 MiB, kept as a data URL; anything else chosen is ignored.

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { ArrowUpCircle, Camera, Settings, UserRound } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { openPreferences } from "../../frame/preferencesStore";
import { getPersistentSetting, setPersistentSetting, settings } from "../../frame/settings";
import { updates, useUpdateState } from "../updates/updates";
import { AVATAR_KEY, displayName, initials } from "./ProfileSection";
import { isSignedIn, readStoredUser } from "./session";
import "./account.css";

export const AVATAR_MAX_BYTES = 2 * 1024 * 1024;

/** Whether a chosen file can become the local photo. */
export function acceptsAvatar(file: { type: string; size: number }): boolean {
  return file.type.startsWith("image/") && file.size <= AVATAR_MAX_BYTES;
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("unread")));
    reader.onerror = () => reject(reader.error ?? new Error("unread"));
    reader.readAsDataURL(file);
  });
}

/** Stores a chosen image as the local photo; answers whether it was taken. */
export async function storeAvatar(file: File): Promise<boolean> {
  if (!acceptsAvatar(file)) return false;
  await setPersistentSetting(AVATAR_KEY, await readAsDataUrl(file));
  return true;
}

function useAccount() {
  const [account, setAccount] = useState(() => ({ signedIn: isSignedIn(), user: readStoredUser() }));
  useEffect(() => {
    const stops = [
      onWindowEvent("tovrane-auth-session-changed", (detail) =>
        setAccount({ signedIn: detail?.authenticated ?? isSignedIn(), user: detail?.user ?? readStoredUser() }),
      ),
      // The service turned the session away: its token is gone already.
      onWindowEvent("tovrane-auth-expired", () => setAccount({ signedIn: false, user: null })),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
  return account;
}

export function ProfileMenu() {
  const update = useUpdateState();
  const avatar = useSyncExternalStore(settings.subscribe, () => getPersistentSetting(AVATAR_KEY));
  const { signedIn, user } = useAccount();
  const picker = useRef<HTMLInputElement>(null);
  const name = signedIn ? displayName(user) : "Not signed in";
  const updateVersion = update.manifest?.version;
  const face = avatar ? (
    <img className="profile-menu-avatar" src={avatar} alt="" />
  ) : (
    <span className="profile-menu-avatar" aria-hidden>
      {signedIn ? initials(name) : <UserRound size={14} />}
    </span>
  );
  return (
    <>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger
          className="tool-button profile-menu-trigger"
          aria-label="Profile and settings"
          title="Profile and settings"
          data-tour="ws-profile"
        >
          {face}
          {update.status === "available" && <span className="profile-menu-dot" aria-hidden />}
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu-list profile-menu" align="end" sideOffset={6}>
            <div className="profile-menu-head">
              {face}
              <span>
                <strong>{name}</strong>
                {signedIn && typeof user?.email === "string" && <span className="section-text">{user.email}</span>}
              </span>
            </div>
            <DropdownMenu.Separator className="menu-line" />
            {update.status === "available" && (
              <DropdownMenu.Item className="menu-item" onSelect={() => void updates.downloadAndInstall()}>
                <span>
                  <ArrowUpCircle size={13} aria-hidden /> Update Tovrane
                  {updateVersion ? ` · ${updateVersion}` : ""}
                </span>
              </DropdownMenu.Item>
            )}
            <DropdownMenu.Item className="menu-item" onSelect={() => picker.current?.click()}>
              <span>
                <Camera size={13} aria-hidden /> Change local photo
              </span>
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" onSelect={() => openPreferences("profile")}>
              <span>
                <UserRound size={13} aria-hidden /> Tovrane Profile
              </span>
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" onSelect={() => openPreferences()}>
              <span>
                <Settings size={13} aria-hidden /> Settings
              </span>
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <input
        ref={picker}
        type="file"
        accept="image/*"
        hidden
        data-testid="profile-photo-input"
        onChange={(event) => {
          const file = event.target.files?.[0];
          // The same file chosen again is a new choice.
          event.target.value = "";
          if (file) storeAvatar(file).catch((failure: unknown) => console.warn("[Profile] Photo not saved:", failure));
        }}
      />
    </>
  );
}
