// The two checks that follow the launch hydration: whether a first user is led through
// onboarding, and whether the first-launch hire dialog opens.

import { hostMode } from '../../host/bridge';
import { detectCliAgents, isOnboardingComplete, vaultExists } from '../../host/commands';
import type { DetectedCLIAgent } from '../../host/hostTypes';
import { STORAGE_KEYS } from '../../host/storageKeys';
import { useAppStore } from '../../store/appStore';

// Only a first launch in host mode: onboarding not complete, no vault, no agent. A failed
// check shows no onboarding.
export const onboardingWanted = async (): Promise<boolean> => {
  try {
    if (await isOnboardingComplete()) return false;
    const vault = await vaultExists();
    return !vault && useAppStore.getState().agents.size === 0 && hostMode;
  } catch {
    return false;
  }
};

// The detected tools to offer as a first hire, or null when the dialog stays closed.
export const firstHireOffer = async (): Promise<DetectedCLIAgent[] | null> => {
  if (localStorage.getItem(STORAGE_KEYS.firstHireDismissed) === 'true') return null;
  if (useAppStore.getState().agents.size > 0) return null;
  try {
    return await detectCliAgents();
  } catch {
    return null;
  }
};
