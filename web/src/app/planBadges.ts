export interface PlanBadge {
  label: string;
  className: string;
}

/** The sidebar's plan badge. */
export const planBadges = {
  pro: { label: "PRO", className: "bg-brand-600 text-white shadow-sm" },
  enterprise: { label: "ENTERPRISE", className: "bg-brand-700 text-white shadow-sm" },
  lite: { label: "LITE", className: "bg-brand-500/15 text-brand-700 dark:bg-brand-500/25 dark:text-brand-300" },
  free: { label: "GRATIS", className: "bg-slate-200 text-slate-700 dark:bg-slate-800 dark:text-slate-300" },
} satisfies Record<string, PlanBadge>;

/** Unknown plans, and no plan yet, show as free. */
export function planBadgeOf(plan: string | null | undefined): PlanBadge {
  return plan && Object.hasOwn(planBadges, plan) ? planBadges[plan as keyof typeof planBadges] : planBadges.free;
}
