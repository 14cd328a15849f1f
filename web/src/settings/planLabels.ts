export interface PlanLabel {
  name: string;
  tag: string;
}

/** How the settings screen names each plan. */
export const planLabels = {
  free: { name: "Plan Básico", tag: "GRATIS" },
  lite: { name: "Plan Lite", tag: "LITE" },
  pro: { name: "Plan Profesional", tag: "PRO" },
  enterprise: { name: "Plan Enterprise", tag: "ENTERPRISE" },
} satisfies Record<string, PlanLabel>;

/** Unknown plans, and no plan yet, read as the free one. */
export function planLabelOf(plan: string | null | undefined): PlanLabel {
  return plan && Object.hasOwn(planLabels, plan) ? planLabels[plan as keyof typeof planLabels] : planLabels.free;
}
